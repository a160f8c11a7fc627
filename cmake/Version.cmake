# Version information for the about box and `tiprex-cli --version`: the project version,
# the build date and the git revision of the source tree.
#
# Included from the top-level CMakeLists.txt it defines the target tiprex_version, which
# runs this same file as a script on every build, so the date and revision are those of
# the build, not of the last configure run. The header is rewritten only when its text
# changes, so an unchanged revision on the same day recompiles nothing.

if(CMAKE_SCRIPT_MODE_FILE)
  # Build step: SOURCE_DIR, OUTPUT and PROJECT_VERSION come from the command line.
  set(TIPREX_GIT_REVISION "unknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND _rev)
      set(TIPREX_GIT_REVISION "${_rev}")
    endif()
  endif()
  string(TIMESTAMP TIPREX_BUILD_DATE "%Y-%m-%d" UTC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${OUTPUT} @ONLY)
  return()
endif()

set(TIPREX_VERSION_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/tiprex_version.h)
add_custom_target(tiprex_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DOUTPUT=${TIPREX_VERSION_HEADER}
          -DPROJECT_VERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/Version.cmake
  BYPRODUCTS ${TIPREX_VERSION_HEADER}
  COMMENT "Stamping the build date and git revision"
  VERBATIM)
