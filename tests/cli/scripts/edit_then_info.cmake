# Edits IN into OUT with CLI (EDIT_ARGS "|"-separated: options and steps), then checks
# `info --json` of the result against INFO_REGEX.
string(REPLACE "|" ";" args "${EDIT_ARGS}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${CLI}" edit "${IN}" -o "${OUT}" ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "edit failed: ${err}")
endif()
execute_process(COMMAND "${CLI}" info "${OUT}" --json --tacho 1 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${INFO_REGEX}")
  message(FATAL_ERROR "info of the edited file does not match '${INFO_REGEX}':\n${out}${err}")
endif()
