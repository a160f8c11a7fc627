# tiprex-cli fill: the real probe signal into a new recording and into a measured one;
# refusals write nothing.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-fill)
file(MAKE_DIRECTORY ${_out})

cli_test(cli.fill.json COMMAND ${_cli} fill ${TIPREX_TEST_DATA}/sensor_ch2.f64 --kind double --freq 500000
  --channel 3 -o ${_out}/json.bld
  PROPERTIES PASS_REGULAR_EXPRESSION "^{\"channel_counts\":\\[0,0,5,0,.*\\],\"marks\":5,\"marks_per_channel\":{\"3\":5},\"ticks\":\\[101590,502241,900519,1302736,1703321\\]}")

# Without --into: the 48-byte default passport and the five marks.
cli_test(cli.fill.new COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  "-DRUN_ARGS=fill|${TIPREX_TEST_DATA}/sensor_ch2.f32|--kind|single|--freq|500000|--channel|3|-o|${_out}/new.bld"
  -DOUT=${_out}/new.bld
  "-DINFO_REGEX=\"channel_counts\":\\[0,0,5,0,.*\"marks\":5,\"marks_per_channel\":{\"3\":5},\"passport\":{.*\"length\":48,.*\"size\":78,"
  -P ${_scripts}/run_then_info.cmake)

# Into the probe recording: its two channels stay, the third gets the five arrivals.
cli_test(cli.fill.into COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  "-DRUN_ARGS=fill|${TIPREX_TEST_DATA}/sensor_ch2.f64|--kind|double|--freq|500000|--channel|3|--into|${TIPREX_TEST_DATA}/ch3_probe1.bld|--tacho|1|-o|${_out}/into.bld"
  -DOUT=${_out}/into.bld
  "-DINFO_REGEX=\"channel_counts\":\\[791,790,5,0,.*\"marks\":1586,.*\"size\":9612,.*\"tacho_count\":791}"
  -P ${_scripts}/run_then_info.cmake)

foreach(_case "fraction|500000.5|частота дискретизации «500000.5» должна быть целым числом герц от 1 до 40000000"
              "zero|0|частота дискретизации «0» должна быть целым числом герц"
              "above|40000001|частота дискретизации «40000001» должна быть целым числом герц")
  string(REPLACE "|" ";" _c "${_case}")
  list(GET _c 0 _name)
  list(GET _c 1 _freq)
  list(GET _c 2 _msg)
  cli_test(cli.fill.freq_${_name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|fill|${TIPREX_TEST_DATA}/sensor_ch2.f64|--kind|double|--freq|${_freq}|--channel|3|-o|${_out}/bad.bld"
    "-DSTDERR_REGEX=^tiprex-cli: ${_msg}"
    -DABSENT=${_out}/bad.bld
    -P ${_scripts}/expect_failure.cmake)
endforeach()

cli_test(cli.fill.missing_signal COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|fill|${_out}/absent.f64|--kind|double|--freq|500000|--channel|3|-o|${_out}/bad2.bld"
  "-DSTDERR_REGEX=^tiprex-cli: не удалось открыть файл «.*absent.f64»"
  -DABSENT=${_out}/bad2.bld
  -P ${_scripts}/expect_failure.cmake)
cli_test(cli.fill.channel_range COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|fill|${TIPREX_TEST_DATA}/sensor_ch2.f64|--kind|double|--freq|500000|--channel|35|-o|${_out}/bad3.bld"
  "-DSTDERR_REGEX=--channel: Value 35 not in range 1 to 34"
  -DABSENT=${_out}/bad3.bld
  -P ${_scripts}/expect_failure.cmake)
