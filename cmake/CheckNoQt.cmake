# Fails when a file of the core includes a Qt header: the core stays pure C++ so that the
# command-line tool, the tests and the fuzzers use it without a GUI toolkit.
#   cmake "-DDIRS=dir1|dir2" -P CheckNoQt.cmake
string(REPLACE "|" ";" DIRS "${DIRS}")
if(NOT DIRS)
  message(FATAL_ERROR "CheckNoQt: no folders given")
endif()
foreach(dir ${DIRS})
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z]+|Qt[A-Za-z]*/)")
    if(hits)
      message(FATAL_ERROR "core file ${f} includes Qt: ${hits}")
    endif()
  endforeach()
endforeach()
