# tiprex-cli join: both joins on the measured recordings, and failures that write nothing.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-join)
file(MAKE_DIRECTORY ${_out})

# A recording joined to itself: the second copy's passport is skipped, its marks follow.
cli_test(cli.join.plain COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  "-DRUN_ARGS=join|${TIPREX_TEST_DATA}/ch3_probe1.bld|${TIPREX_TEST_DATA}/ch3_probe1.bld|--tacho|1|-o|${_out}/plain.bld"
  -DOUT=${_out}/plain.bld
  "-DINFO_REGEX=\"channel_counts\":\\[1582,1580,.*\"marks\":3162,.*\"size\":19068,.*\"tacho_count\":1582}"
  -P ${_scripts}/run_then_info.cmake)

# With correction: A is cut after its last tacho mark, B's first tacho mark lands on it
# and is not taken over, so one revolution fewer and no backwards time (no inversions).
cli_test(cli.join.correct COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  "-DRUN_ARGS=join|${TIPREX_TEST_DATA}/ch3_probe1.bld|${TIPREX_TEST_DATA}/ch3_probe1.bld|--correct|--tacho|1|-o|${_out}/correct.bld"
  -DOUT=${_out}/correct.bld
  "-DINFO_REGEX=\"channel_counts\":\\[1581,1580,.*\"inversions\":0,\"marks\":3161,.*\"speed_points\":1579,.*\"tacho_count\":1581}"
  -P ${_scripts}/run_then_info.cmake)

cli_test(cli.join.no_tacho COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|join|${TIPREX_TEST_DATA}/ch3_probe1.bld|${TIPREX_TEST_DATA}/ch6_3probes.bld|--correct|--tacho|5|-o|${_out}/none.bld"
  "-DSTDERR_REGEX=^tiprex-cli: в загруженной записи нет отметок тахоканала 5: присоединить с коррекцией нельзя"
  -DABSENT=${_out}/none.bld
  -P ${_scripts}/expect_failure.cmake)

cli_test(cli.join.missing COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|join|${TIPREX_TEST_DATA}/ch3_probe1.bld|${_out}/absent.bldc|-o|${_out}/none2.bld"
  "-DSTDERR_REGEX=^tiprex-cli: не удалось открыть файл «.*absent.bldc»"
  -DABSENT=${_out}/none2.bld
  -P ${_scripts}/expect_failure.cmake)

cli_test(cli.join.help COMMAND ${_cli} join --help
  PROPERTIES PASS_REGULAR_EXPRESSION "Usage: .*join.*A B.*--output.*--correct.*--tacho")
