# One hostile-input case: a fresh folder WORK, the shell snippet SETUP run in it, then RUN
# (a shell snippet; $CLI is tiprex-cli, $DATA the test data folder). Then:
#   FAILS  regex: RUN must exit non-zero with stderr matching it;
#   OK     regex: RUN must exit 0 with stdout matching it;
#   LEFT   the names WORK must hold afterwards, hidden ones included ("|"-separated,
#          sorted; empty: nothing at all), so no stray or temporary file goes unseen;
#   CHECK  a shell snippet that must succeed afterwards (contents, modes, links).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{CLI} "${CLI}")
set(ENV{DATA} "${DATA}")

if(SETUP)
  execute_process(COMMAND sh -ec "${SETUP}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "setup failed (${rc}): ${err}")
  endif()
endif()

execute_process(COMMAND sh -c "${RUN}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(DEFINED FAILS)
  if(rc EQUAL 0)
    message(FATAL_ERROR "expected a refusal, got success:\n${out}${err}")
  endif()
  if(NOT err MATCHES "${FAILS}")
    message(FATAL_ERROR "stderr does not match '${FAILS}' (exit ${rc}):\n${err}")
  endif()
elseif(DEFINED OK)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "expected success, got exit ${rc}:\n${err}")
  endif()
  if(NOT out MATCHES "${OK}")
    message(FATAL_ERROR "stdout does not match '${OK}':\n${out}")
  endif()
endif()

execute_process(COMMAND ls -A "${WORK}" OUTPUT_VARIABLE listing OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" left "${listing}")
list(SORT left)
string(REPLACE "|" ";" expected "${LEFT}")
list(SORT expected)
if(NOT "${left}" STREQUAL "${expected}")
  message(FATAL_ERROR "files left: '${left}', expected '${expected}'")
endif()

if(CHECK)
  execute_process(COMMAND sh -ec "${CHECK}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check failed (${rc}): ${CHECK}\n${out}${err}")
  endif()
endif()
