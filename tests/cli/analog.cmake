# tiprex-cli analog: the view's window on a simulated recording with analog inputs 40
# and 41, its clamping at the end, and a recording without an analog sampling rate.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-analog)
file(MAKE_DIRECTORY ${_out})

cli_test(cli.analog.setup COMMAND ${_cli} simulate -o ${_out}/an.bld --seed 3 --analog 2000 --marks 3000
  PROPERTIES FIXTURES_SETUP analog_recording)

# 2 kHz: the first analog mark of the window at T0 + 0.5 ms; inputs 40 and 41 share it.
cli_test(cli.analog.first COMMAND ${_cli} analog ${_out}/an.bld --tacho 1
  PROPERTIES FIXTURES_REQUIRED analog_recording PASS_REGULAR_EXPRESSION "^{\"reference_ticks\":[0-9]+,\"series\":\\[\\[\\[0.0005,[0-9.]+\\],.*\\],\\[\\[0.0005,[0-9.]+\\],.*\\],\\[\\],\\[\\],\\[\\[.*\\]\\]\\],\"status\":\"plotted\",\"t0\":0.0,\"window_end\":512,\"window_start\":0}")

# Near the end the window stops at n - 2; past it the window is empty.
cli_test(cli.analog.end COMMAND ${_cli} analog ${_out}/an.bld --tacho 1 --start 2990
  PROPERTIES FIXTURES_REQUIRED analog_recording PASS_REGULAR_EXPRESSION "\"status\":\"plotted\",\"t0\":[0-9.]+,\"window_end\":2998,\"window_start\":2990}")
cli_test(cli.analog.beyond COMMAND ${_cli} analog ${_out}/an.bld --tacho 1 --start 5000
  PROPERTIES FIXTURES_REQUIRED analog_recording PASS_REGULAR_EXPRESSION "\"series\":\\[\\[\\],\\[\\],\\[\\],\\[\\],\\[\\]\\],\"status\":\"empty\",.*\"window_end\":4999,\"window_start\":5000}")

cli_test(cli.analog.no_rate COMMAND ${_cli} analog ${TIPREX_TEST_DATA}/ch3_probe1.bld --tacho 1
  PROPERTIES PASS_REGULAR_EXPRESSION "\"message\":\"Частота дискретизации аналоговых каналов не задана\",.*\"status\":\"no_sample_rate\"")

# A window start outside 0..2^31-1 is refused with the range, not the largest double.
foreach(_case "-1|Value -1 not in range 0 to 2147483647" "2147483648|Value 2147483648 not in range 0 to 2147483647")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _start)
  list(GET _parts 1 _message)
  cli_test(cli.analog.start_${_start} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|analog|${TIPREX_TEST_DATA}/ch3_probe1.bld|--start|${_start}"
    "-DSTDERR_REGEX=--start: ${_message}\n"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts/expect_failure.cmake)
endforeach()
