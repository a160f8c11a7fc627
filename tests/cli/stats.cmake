# tiprex-cli stats on the measured recordings (tacho on user channel 1): each probe sees
# blade 1 once per revolution at its own angle, with a spread of a tenth of a degree.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_stats_out ${CMAKE_CURRENT_BINARY_DIR}/cli-stats)
file(MAKE_DIRECTORY ${_stats_out})

cli_test(cli.stats.ch3.probe COMMAND ${_cli} stats ${TIPREX_TEST_DATA}/ch3_probe1.bld 2 --tacho 1 --degrees
         --window 0 360
  PROPERTIES PASS_REGULAR_EXPRESSION "^{\"channel\":2,\"count\":790,\"max_bin_count\":32,\"mean\":16\\.0912[0-9]*,\"nonzero_bins\":89,\"overruns\":0,\"rms\":0\\.0834[0-9]*,\"window\":{\"n\":790,\"text\":\"790/0\\.0835\",\"w\":0\\.0834[0-9]*}}\n$")

# Three probes about ten degrees apart.
foreach(probe IN ITEMS "2|5\\.0086" "3|15\\.2032" "4|24\\.8763")
  string(REPLACE "|" ";" probe "${probe}")
  list(GET probe 0 ch)
  list(GET probe 1 mean)
  cli_test(cli.stats.ch6.probe${ch} COMMAND ${_cli} stats ${TIPREX_TEST_DATA}/ch6_3probes.bld ${ch} --tacho 1
           --degrees
    PROPERTIES PASS_REGULAR_EXPRESSION "^{\"channel\":${ch},\"count\":2843,.*\"mean\":${mean}[0-9]*,.*\"overruns\":0,\"rms\":0\\.[01][0-9]*}\n$")
endforeach()

# Millimetres of a 2111 mm stage (the default diameter): 5.0086 degrees is 92.27 mm.
cli_test(cli.stats.millimetres COMMAND ${_cli} stats ${TIPREX_TEST_DATA}/ch6_3probes.bld 2 --tacho 1
  PROPERTIES PASS_REGULAR_EXPRESSION "\"mean\":92\\.268[0-9]*,")

# The diameter is held in single precision, as the parameters window holds it: 2111.1 mm
# is the window's 2111.10009765625 mm, whose circle differs from the double one in the
# last place of the float axis.
cli_test(cli.stats.diameter_single COMMAND sh -c
  "a=$(${_cli} stats ${TIPREX_TEST_DATA}/ch6_3probes.bld 2 --tacho 1 --diameter 2111.1) && b=$(${_cli} stats ${TIPREX_TEST_DATA}/ch6_3probes.bld 2 --tacho 1 --diameter 2111.10009765625) && [ \"$a\" = \"$b\" ] && echo \"$a\""
  PROPERTIES PASS_REGULAR_EXPRESSION "\"mean\":92\\.2732092")

# --bins: one line per bin with marks, after the header.
cli_test(cli.stats.bins COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|stats|${TIPREX_TEST_DATA}/ch6_3probes.bld|2|--tacho|1|--degrees|--bins|${_stats_out}/bins.csv"
  "-DFILE=${_stats_out}/bins.csv"
  "-DFILE_REGEX=^bin,lower_bound,count\n1741,4\\.78179931640625,1\n1746,4\\.7955322265625,1\n([0-9]+,[0-9.]+,[1-9][0-9]*\n)+$"
  -P ${_scripts}/run_then_file.cmake)

# More than 1001 marks of the channel in one revolution (200 blades, every sixth tacho
# mark kept): an error naming channel and revolution, and no bins file.
cli_test(cli.stats.dense.setup COMMAND ${CMAKE_COMMAND} -E chdir ${_stats_out} sh -c
  "${_cli} simulate -o dense.bld --blades 200 --sensors 1 --revolutions 40 && ${_cli} edit dense.bld -o dense6.bld thin:1:6"
  PROPERTIES FIXTURES_SETUP stats_dense)
cli_test(cli.stats.dense COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|stats|${_stats_out}/dense6.bld|2|--tacho|1|--bins|${_stats_out}/dense.csv"
  "-DSTDERR_REGEX=^tiprex-cli: статистика канала 2: больше 1001 отметок в обороте 1; гистограмма не построена"
  "-DABSENT=${_stats_out}/dense.csv"
  -P ${_scripts}/expect_failure.cmake
  PROPERTIES FIXTURES_REQUIRED stats_dense)

cli_test(cli.stats.channel_range COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|stats|${TIPREX_TEST_DATA}/ch3_probe1.bld|35"
  "-DSTDERR_REGEX=CH: Value 35 not in range 1 to 34"
  -P ${_scripts}/expect_failure.cmake)

cli_test(cli.stats.help COMMAND ${_cli} stats --help
  PROPERTIES PASS_REGULAR_EXPRESSION "Usage: .*stats.*--tacho.*--degrees.*--diameter.*--window.*--bins")

# The histogram taken while reading equals the one computed after the load, byte for byte.
cli_test(cli.stats.one_pass COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DDATA=${TIPREX_TEST_DATA}
  -DWORK=${_stats_out}/one_pass -P ${_scripts}/stats_one_pass.cmake)
