# Runs CLI with RUN_ARGS ("|"-separated: the subcommand and its arguments, writing OUT),
# then checks `info --json` of OUT against INFO_REGEX.
string(REPLACE "|" ";" args "${RUN_ARGS}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${CLI}" ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${RUN_ARGS} failed: ${err}")
endif()
execute_process(COMMAND "${CLI}" info "${OUT}" --json --tacho 1 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${INFO_REGEX}")
  message(FATAL_ERROR "info of ${OUT} does not match '${INFO_REGEX}':\n${out}${err}")
endif()
