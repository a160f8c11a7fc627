# tiprex-cli edit: steps on the measured recording ch3_probe1.bld (791 tacho marks on
# channel 1, 790 blade marks on channel 2), the channel table report, and steps refused
# before anything runs.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-edit)
set(_in ${TIPREX_TEST_DATA}/ch3_probe1.bld)
file(MAKE_DIRECTORY ${_out})

# Each copy lies before its source: channel 34 gets all 790 marks of channel 2.
cli_test(cli.edit.copy COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/copy.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/copy.bld|--tacho|1|copy-to-34:2"
  "-DINFO_REGEX=\"channel_counts\":\\[791,790,(0,)+790,.*\"marks\":2371,"
  -P ${_scripts}/run_then_info.cmake)

# Copy, then move 34 back into channel 5, then delete channel 2: only the tacho and the
# moved marks remain.
cli_test(cli.edit.sequence COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/sequence.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/sequence.bld|--tacho|1|copy-to-34:2|move-from-34:5|delete-channel:2"
  "-DINFO_REGEX=\"channel_counts\":\\[791,0,0,0,790,(0,)+.*\"marks\":1581,"
  -P ${_scripts}/run_then_info.cmake)

# Truncation to revolutions 100..200 keeps tacho marks 100..199 and what lies between.
cli_test(cli.edit.truncate COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/truncate.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/truncate.bld|--tacho|1|truncate:100.5:200,9"
  "-DINFO_REGEX=\"channel_counts\":\\[100,100,.*\"marks\":200,"
  -P ${_scripts}/run_then_info.cmake)
# Region steps on the statistics axis: channel 2's blade lies at 16.09 degrees (296.42 mm of
# the default 2111 mm stage, 140.42 mm of a 1000 mm one), about half its marks either side.
cli_test(cli.edit.region_move33 COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/region_move33.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/region_move33.bld|--tacho|1|--degrees|region-move33:2:15:17"
  "-DINFO_REGEX=\"channel_counts\":\\[791,0,(0,)+790,0,.*\"marks_per_channel\":{\"1\":791,\"33\":790}"
  -P ${_scripts}/run_then_info.cmake)
cli_test(cli.edit.region_delete_mm COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/region_delete_mm.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/region_delete_mm.bld|--tacho|1|region-delete:2:0:296.42"
  "-DINFO_REGEX=\"channel_counts\":\\[791,421,(0,)+.*\"marks\":1212,"
  -P ${_scripts}/run_then_info.cmake)
cli_test(cli.edit.region_delete_diameter COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  -DOUT=${_out}/region_delete_diameter.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/region_delete_diameter.bld|--tacho|1|--diameter|1000|region-delete:2:0:140.42"
  "-DINFO_REGEX=\"channel_counts\":\\[791,421,(0,)+.*\"marks\":1212,"
  -P ${_scripts}/run_then_info.cmake)
# The later half to 33, then merged into channel 3; the rest of 33 cleared.
cli_test(cli.edit.region_merge_clear COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DOUT=${_out}/region_merge.bld
  "-DRUN_ARGS=edit|${_in}|-o|${_out}/region_merge.bld|--tacho|1|--degrees|region-move33:2:16.0912:17|region-merge33:3:0:360|region-move33:2:15:17|clear33"
  "-DINFO_REGEX=\"channel_counts\":\\[791,0,421,(0,)+.*\"marks\":1212,"
  -P ${_scripts}/run_then_info.cmake)
cli_test(cli.edit.statistics_files COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DDATA=${TIPREX_TEST_DATA} -DWORK=${_out}/statistics
          -P ${_scripts}/edit_statistics.cmake)

cli_test(cli.edit.report COMMAND ${_cli} edit ${_in} -o ${_out}/report.bld --tacho 1 --report tacho3 thin:2:3
  PROPERTIES PASS_REGULAR_EXPRESSION "tacho3: затронуто отметок: 1\n.*Канал 1\t790\tТАХО\n.*thin:2:3: затронуто отметок: 526\n.*Канал 2\t264\t.*Канал 33\t526\t")

# A bad step anywhere is refused before the first step runs: nothing is written.
foreach(_case
    "bogus|шаг «bogus»: неизвестный шаг"
    "thin:2:0|шаг «thin:2:0»: коэффициент прореживания 0 вне пределов 1..2147483647"
    "shift:3:x|шаг «shift:3:x»: сдвиг «x» не число"
    "delete-analog:39|шаг «delete-analog:39»: аналоговый вход 39 вне пределов 40..43"
    "clear:37|шаг «clear:37»: канала 37 нет в таблице каналов"
    "tacho1:2|шаг «tacho1:2»: ожидается tacho1"
    "truncate:300:200|шаг «truncate:300:200»: начало 300 больше конца 200"
    "truncate:1e300:1e301|шаг «truncate:1e300:1e301»: начало 1e300 вне пределов записи"
    "region-delete:2:30:10|шаг «region-delete:2:30:10»: начало 30 больше конца 10"
    "region-move33:35:1:2|шаг «region-move33:35:1:2»: канал 35 вне пределов 1..34"
    "region-merge34:2:1|шаг «region-merge34:2:1»: ожидается region-merge34:CH:MIN:MAX"
    "gates:${_out}/absent.gts|шаг «gates:${_out}/absent.gts»: не удалось открыть файл")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _step)
  list(GET _parts 1 _message)
  string(MAKE_C_IDENTIFIER "${_step}" _name)
  cli_test(cli.edit.refuse_${_name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|edit|${_in}|-o|${_out}/refused.bld|tacho1|${_step}"
    "-DSTDERR_REGEX=^tiprex-cli: ${_message}"
    -DABSENT=${_out}/refused.bld
    -P ${_scripts}/expect_failure.cmake)
endforeach()

# An edit whose output ends in .bldx is saved compressed and reads back the same.
cli_test(cli.edit.compressed_output COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tiprex-cli> -DDATA=${TIPREX_TEST_DATA}
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cli-edit-bldx
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts/edit_bldx.cmake)

# Steps that parse but cannot run on this recording fail the edit at that step: non-zero
# exit, the reason on stderr, and an existing output file is left as it was.
foreach(_case
    "truncate:900:1000||шаг «truncate:900:1000»: Усечение не выполнено: обороты 900 – 1000 не задают участка записи"
    "truncate:100.2:100.8||шаг «truncate:100.2:100.8»: Усечение не выполнено: обороты 100 – 100 не задают участка записи"
    "truncate:5000:6000|--time-axis|шаг «truncate:5000:6000»: Усечение не выполнено: время 5000 – 6000 с не задает участка записи"
    "delete-channel:1|flush|шаг «flush»: В записи нет ни одной отметки тахоканала 1: хвосты не удалены")
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _step)
  list(GET _parts 1 _extra)
  list(GET _parts 2 _message)
  string(MAKE_C_IDENTIFIER "${_step}_${_extra}" _name)
  set(_args "${_cli}|edit|${_in}|-o|${_out}/kept_${_name}.bld|--tacho|1|${_step}")
  if(_extra)
    string(APPEND _args "|${_extra}")
  endif()
  cli_test(cli.edit.cannot_run_${_name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_args}"
    "-DSTDERR_REGEX=^tiprex-cli: ${_message}"
    -DKEEP=${_out}/kept_${_name}.bld
    -P ${_scripts}/expect_failure.cmake)
endforeach()

# The command's own help ends with every step of the command table and its syntax, in
# menu order.
cli_test(cli.edit.help COMMAND ${_cli} edit --help
  PROPERTIES PASS_REGULAR_EXPRESSION "Usage: .*edit.*Steps:.*tacho1 .*tacho4\\[:DEEP\\] .*thin:CH:D .*shift:CH:S .*delete-analog:CODE .*truncate:MIN:MAX .*region-delete:CH:MIN:MAX .*region-merge34:CH:MIN:MAX .*clear33 .*gates:FILE ")
