# tiprex-cli signature and ticks on the measured recordings.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_export_out ${CMAKE_CURRENT_BINARY_DIR}/cli-export)
file(MAKE_DIRECTORY ${_export_out})

# One blade: K = 1, its one gap is the whole revolution, 1 - 1 = 0.
cli_test(cli.signature.one_blade COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|signature|${TIPREX_TEST_DATA}/ch6_3probes.bld|3|-o|${_export_out}/ch3.shp|--tacho|1"
  "-DFILE=${_export_out}/ch3.shp" "-DFILE_HEX=00000000"
  "-DSTDOUT_REGEX=1 values over 2843 revolutions"
  -P ${_scripts}/run_then_file.cmake)

# Fewer than two tacho marks (--tacho names the empty channel 5): nothing written,
# non-zero exit.
cli_test(cli.signature.no_tacho COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|signature|${TIPREX_TEST_DATA}/ch3_probe1.bld|2|-o|${_export_out}/none.shp|--tacho|5"
  "-DSTDERR_REGEX=^tiprex-cli: сигнатура канала 2: меньше двух тахоотметок, файл не записан"
  "-DABSENT=${_export_out}/none.shp"
  -P ${_scripts}/expect_failure.cmake)

# Ticks: every mark (1581), as text lines, 32-bit integers or doubles.
cli_test(cli.ticks.text COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|ticks|${TIPREX_TEST_DATA}/ch3_probe1.bld|-o|${_export_out}/t.tck|--form|text"
  "-DFILE=${_export_out}/t.tck" "-DFILE_REGEX=^1078286\r\n1189854\r\n3588142\r\n([0-9]+\r\n)+$"
  -P ${_scripts}/run_then_file.cmake)
cli_test(cli.ticks.integer COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|ticks|${TIPREX_TEST_DATA}/ch3_probe1.bld|-o|${_export_out}/i.tck|--form|integer"
  "-DFILE=${_export_out}/i.tck" "-DFILE_SIZE=6324"
  -P ${_scripts}/run_then_file.cmake)
cli_test(cli.ticks.real COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|ticks|${TIPREX_TEST_DATA}/ch3_probe1.bld|-o|${_export_out}/r.tck|--form|real"
  "-DFILE=${_export_out}/r.tck" "-DFILE_SIZE=12648"
  -P ${_scripts}/run_then_file.cmake)

cli_test(cli.ticks.bad_form COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|ticks|${TIPREX_TEST_DATA}/ch3_probe1.bld|-o|${_export_out}/bad.tck|--form|hex"
  "-DSTDERR_REGEX=--form: Check hex value in"
  "-DABSENT=${_export_out}/bad.tck"
  -P ${_scripts}/expect_failure.cmake)
