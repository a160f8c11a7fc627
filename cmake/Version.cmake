# Version information for the about box and `tiprex-cli --version`: the project
# version, the build date and the git revision of the source tree.
find_package(Git QUIET)
set(TIPREX_GIT_REVISION "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _rev)
    set(TIPREX_GIT_REVISION "${_rev}")
  endif()
endif()
string(TIMESTAMP TIPREX_BUILD_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/tiprex_version.h @ONLY)
