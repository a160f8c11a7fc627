# Joins with CLI (JOIN_ARGS "|"-separated, output OUT), then checks `info --json` of the
# result against INFO_REGEX.
string(REPLACE "|" ";" args "${JOIN_ARGS}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${CLI}" join ${args} -o "${OUT}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "join failed: ${err}")
endif()
execute_process(COMMAND "${CLI}" info "${OUT}" --json --tacho 1 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${INFO_REGEX}")
  message(FATAL_ERROR "info of the joined file does not match '${INFO_REGEX}':\n${out}${err}")
endif()
