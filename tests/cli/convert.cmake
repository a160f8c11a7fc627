# tiprex-cli convert: plain <-> compressed round trips on real recordings, the
# --from-bldx switch, damaged input and refused output. Included by tests/CMakeLists.txt
# to register the test; run with -P to perform it.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  cli_test(cli.convert COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tiprex-cli> -DDATA=${TIPREX_TEST_DATA}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cli-convert -P ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_ok)
  execute_process(COMMAND ${CLI} convert ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "convert ${ARGN} failed: ${err}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "convert ${ARGN} succeeded but should not")
  endif()
  set(last_error "${err}" PARENT_SCOPE)
endfunction()

function(same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
endfunction()

foreach(name ch3_probe1 ch6_3probes)
  run(TRUE ${DATA}/${name}.bld ${WORK}/${name}.bldx)
  run(TRUE ${WORK}/${name}.bldx ${WORK}/${name}.back.bld)
  same(${DATA}/${name}.bld ${WORK}/${name}.back.bld)
endforeach()

# A compressed file under another name is read compressed only when asked.
file(COPY_FILE ${WORK}/ch6_3probes.bldx ${WORK}/renamed.dat)
run(TRUE ${WORK}/renamed.dat ${WORK}/renamed.bld --from-bldx)
same(${DATA}/ch6_3probes.bld ${WORK}/renamed.bld)
run(TRUE ${WORK}/renamed.dat ${WORK}/raw.bld)
same(${WORK}/ch6_3probes.bldx ${WORK}/raw.bld)

# A damaged file is refused with the loader's message and writes nothing.
file(SIZE ${WORK}/ch6_3probes.bldx n)
math(EXPR keep "${n} - 100")
execute_process(COMMAND head -c ${keep} ${WORK}/ch6_3probes.bldx OUTPUT_FILE ${WORK}/cut.bldx)
run(FALSE ${WORK}/cut.bldx ${WORK}/cut.bld)
if(NOT last_error MATCHES "распаковка не состоялась")
  message(FATAL_ERROR "damaged file: unexpected message: ${last_error}")
endif()
if(EXISTS ${WORK}/cut.bld)
  message(FATAL_ERROR "a damaged file left output behind")
endif()

# A recording too short for the coder is refused before anything is written.
execute_process(COMMAND head -c 96 ${DATA}/ch3_probe1.bld OUTPUT_FILE ${WORK}/short.bld)
run(FALSE ${WORK}/short.bld ${WORK}/short.bldx)
if(NOT last_error MATCHES "нельзя сохранить сжатой запись из 0 меток")
  message(FATAL_ERROR "short recording: unexpected message: ${last_error}")
endif()
file(GLOB left ${WORK}/short.bldx* ${WORK}/.tiprex-*)
if(left)
  message(FATAL_ERROR "a refused save left files behind: ${left}")
endif()
