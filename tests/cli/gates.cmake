# tiprex-cli gates: write, show and process on the rig recording, and commands refused
# before any file is written.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-gates)
file(MAKE_DIRECTORY ${_out})

cli_test(cli.gates.roundtrip COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DDATA=${TIPREX_TEST_DATA} -DWORK=${_out}/roundtrip
          -P ${_scripts}/gates_roundtrip.cmake)
cli_test(cli.gates.shifts COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DDATA=${TIPREX_TEST_DATA} -DWORK=${_out}/shifts
          -P ${_scripts}/gates_shifts.cmake)

# The list lines of a gate file: bounds times the revolution length, 0 read as 360.
foreach(_case "360|36.00   72.00" "0|36.00   72.00" "1000|100.00  200.00")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _lpid)
  list(GET _parts 1 _bounds)
  cli_test(cli.gates.show_lpid_${_lpid} COMMAND sh -c
    "${_cli} gates write ${_out}/lpid${_lpid}.gts 3:1:1:0.1:0.2 && ${_cli} gates show --lpid ${_lpid} ${_out}/lpid${_lpid}.gts"
    PROPERTIES PASS_REGULAR_EXPRESSION "\"lines\":\\[\"  1  Кан\\.3/1 +${_bounds}\"\\]")
endforeach()

foreach(_case
    "bad-bound|gates|write|${_out}/refused.gts|2:1:1:x:1|ворота «2:1:1:x:1»: левая граница «x» не число|${_out}/refused.gts"
    "short-gate|gates|write|${_out}/refused.gts|2:1:1:0.1|ворота «2:1:1:0.1»: ожидается канал:тахо:demon:l:r|${_out}/refused.gts"
    "channel-0|gates|write|${_out}/refused.gts|0:1:1:0:1|ворота «0:1:1:0:1»: канал 0 вне пределов 1..24|${_out}/refused.gts"
    "channel-25|gates|write|${_out}/refused.gts|2:1:1:0:1|25:1:1:0:1|ворота «25:1:1:0:1»: ворота для канала 25: угловые ворота задаются только для каналов 1..24|${_out}/refused.gts"
    "missing-gates|gates|process|${TIPREX_TEST_DATA}/ch6_3probes.bld|${_out}/absent.gts|-o|${_out}/refused.bld|--tacho|1|не удалось открыть файл «${_out}/absent.gts»|${_out}/refused.bld"
    "shifts-missing-gates|gates|shifts|${TIPREX_TEST_DATA}/ch6_3probes.bld|--tacho|1|--ref|2|--add-shifted|${_out}/absent.gts|${_out}/refused.gts|--checked|3|не удалось открыть файл «${_out}/absent.gts»|${_out}/refused.gts"
    "shifts-missing-recording|gates|shifts|${_out}/absent.bld|--ref|2|не удалось открыть файл «${_out}/absent.bld»|${_out}/refused.gts")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts -2 _message)
  list(GET _parts -1 _absent)
  list(REMOVE_AT _parts 0 -1 -2)
  string(REPLACE ";" "|" _cmd "${_parts}")
  cli_test(cli.gates.refuse_${_name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|${_cmd}"
    "-DSTDERR_REGEX=^tiprex-cli: ${_message}"
    -DABSENT=${_absent}
    -P ${_scripts}/expect_failure.cmake)
endforeach()

# Options that do not fit: refused by the parser, nothing written.
foreach(_case
    "shifts-checked-alone|--ref|2|--checked|3|--checked requires --add-shifted"
    "shifts-ref-33|--ref|33|--ref: Value 33 not in range 1 to 32"
    "shifts-channel-40|--ref|2|--channels|3,40|--channels: Value 40 not in range 1 to 32")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts -1 _message)
  list(REMOVE_AT _parts 0 -1)
  string(REPLACE ";" "|" _cmd "${_parts}")
  cli_test(cli.gates.refuse_${_name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|gates|shifts|${TIPREX_TEST_DATA}/ch6_3probes.bld|${_cmd}"
    "-DSTDERR_REGEX=${_message}"
    -P ${_scripts}/expect_failure.cmake)
endforeach()
