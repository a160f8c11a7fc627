# tiprex-cli blades on the rig recording (tacho on user channel 1, blade 1 seen by probes
# 2, 3, 4 about ten degrees apart, tip radius 164 mm): one blade, 2843 revolutions, one
# counter wrap, the probes measured where they were mounted.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_blades_out ${CMAKE_CURRENT_BINARY_DIR}/cli-blades)
file(MAKE_DIRECTORY ${_blades_out})
set(_rig ${TIPREX_TEST_DATA}/ch6_3probes.bld)

add_test(NAME cli.blades.rig COMMAND ${_cli} blades ${_rig} --tacho 1 --probes 2,3,4 --blades 1 --radius 164)
set_tests_properties(cli.blades.rig PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "^{\"revolutions\":2843,\"counter_wraps\":1,\"backward_steps\":0,\"rpm_min\":232\\.3[0-9]*,\"rpm_max\":1462\\.2[0-9]*,\"aoa_model\":\"accel\",\"tick_hz\":40000000\\.0,\"tacho\":{\"channel\":1,\"marks\":2844,\"double_removed\":0,\"missing_inserted\":0,\"irregular_periods\":0,\"synthetic_revolutions\":0},\"probes\":\\[{\"channel\":2,\"marks\":2843,\"outside_revolutions\":0,\"blade_offset\":0,\"alignment\":\"reference\".*{\"channel\":3,.*\"alignment\":\"stack_plot\",\"measured_angle_deg\":10\\.19[0-9]*,.*{\"channel\":4,.*\"measured_angle_deg\":19\\.86[0-9]*,.*\"blades\":\\[{\"blade\":1,\"zero_rad\":\\[0\\.0874[0-9]*,0\\.2653[0-9]*,0\\.4341[0-9]*\\],.*\"campbell\":\\[\\],\"pairs\":\\[\\]}\n$")

# One probe cannot tell an engine order: every list says so with null, not with a number.
add_test(NAME cli.blades.one_probe_eo COMMAND ${_cli} blades ${TIPREX_TEST_DATA}/ch3_probe1.bld --tacho 1 --probes 2 --resonances)
set_tests_properties(cli.blades.one_probe_eo PROPERTIES LABELS cli
  PASS_REGULAR_EXPRESSION "\"resonances\":\\[{[^]]*\"eo\":null,.*\"campbell\":\\[{\"blade\":1,\"rpm\":1088\\.[0-9]*,\"eo\":null,.*\"pairs\":\\[{\"blade\":1,\"eo\":null,\"rpm_up\":1091\\.[0-9]*,\"rpm_down\":1081\\.[0-9]*"
  FAIL_REGULAR_EXPRESSION "\"eo\":0")

# The per-revolution table: a header and one row per revolution and probe.
add_test(NAME cli.blades.per_rev COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|blades|${_rig}|--tacho|1|--probes|2,3,4|--blades|1|--radius|164|--aoa|linear|--gauss|2|--per-rev|${_blades_out}/rig.csv"
  "-DFILE=${_blades_out}/rig.csv"
  "-DSTDOUT_REGEX=\"aoa_model\":\"linear\""
  "-DFILE_REGEX=^revolution,rpm,blade,channel,aoa_rad,x_um,x_detrended_um,x_filtered_um,x_gauss_um\n0,232\\.3[0-9]*,1,2,0\\.08[0-9]*,[-0-9.e]+,[-0-9.e]+,[-0-9.e]+,[-0-9.e]+\n.*\n2842,[0-9.]+,1,4,[-0-9.e,]+\n$"
  -P ${_scripts}/run_then_file.cmake)
set_tests_properties(cli.blades.per_rev PROPERTIES LABELS cli)

add_test(NAME cli.blades.per_rev_npy COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|blades|${_rig}|--tacho|1|--probes|2,3,4|--blades|1|--per-rev|${_blades_out}/rig.npy"
  "-DFILE=${_blades_out}/rig.npy"
  "-DFILE_SIZE=375532"
  -P ${_scripts}/run_then_file.cmake)
set_tests_properties(cli.blades.per_rev_npy PROPERTIES LABELS cli)

# Refusals: a message on stderr, a non-zero exit, and no table written.
foreach(row IN ITEMS
    "tacho_probe|--probes|1,2|канал датчика 1 совпадает с тахоканалом"
    "angles|--probe-angles|0,10|углов датчиков 2, а датчиков 3"
    "butter|--butter|2:1.5|частота среза 1.5 должна лежать между 1e-05 и 1"
    "butter_text|--butter|two|--butter «two»: ожидается два числа через двоеточие"
    "no_marks|--probes|2,9|канал 9: нет отметок"
    "blades|--blades|3|лопаток 3 больше, чем позволяют отметки канала 2: 1 на оборот"
    "gauss|--gauss|20000|ширина гауссова фильтра 20000 больше 10000 оборотов"
    "median_even|--median-revs|120|окно медианы 120 оборотов: нужно нечётное число от 3 до 1000001"
    "butter_unstable|--butter|10:0.99|фильтр Баттерворта порядка 10 со срезом 0.99 неустойчив в вычислениях: понизьте порядок или частоту среза"
    "butter_near_nyquist|--butter|10:0.999|фильтр Баттерворта порядка 10 со срезом 0.999 неустойчив в вычислениях"
    "eo_high|--eo|1:100000|порядок возбуждения 100000 больше 500"
    "clock|--clock|50|частота счётчика 50 МГц: возможны 40 и 80"
    "blades_with_gates|--gates|${_rig}.gts|число лопаток задают ворота: --blades и --gates вместе не задаются"
    "angles_with_gates|--gates|${_rig}.gts|положение лопаток у датчиков задают ворота: --probe-angles и --gates вместе не задаются"
    "gates_not_gts|--gates|${_rig}|«${_rig}» не файл ворот: заголовок не кончается меткой «tttt»"
    "per_rev_kind|--per-rev|${_blades_out}/t.txt|--per-rev «${_blades_out}/t.txt»: ожидается файл .csv или .npy")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 option)
  list(GET row 2 value)
  list(GET row 3 message)
  set(_args "--tacho|1|--probes|2,3,4|--per-rev|${_blades_out}/${name}.csv")
  if(option STREQUAL "--probes")
    set(_args "--tacho|1|--per-rev|${_blades_out}/${name}.csv")
  elseif(option STREQUAL "--per-rev")
    set(_args "--tacho|1|--probes|2,3,4")
  elseif(name STREQUAL "blades_with_gates")
    set(_args "--tacho|1|--probes|2,3,4|--blades|1|--per-rev|${_blades_out}/${name}.csv")
  elseif(name STREQUAL "angles_with_gates")
    set(_args "--tacho|1|--probes|2,3,4|--probe-angles|0,10,20|--per-rev|${_blades_out}/${name}.csv")
  endif()
  add_test(NAME cli.blades.refused.${name} COMMAND ${CMAKE_COMMAND}
    "-DCMD=${_cli}|blades|${_rig}|${_args}|${option}|${value}"
    "-DSTDERR_REGEX=^tiprex-cli: ${message}"
    "-DABSENT=${_blades_out}/${name}.csv"
    -P ${_scripts}/expect_failure.cmake)
  set_tests_properties(cli.blades.refused.${name} PROPERTIES LABELS cli)
endforeach()

# A file name given empty is refused, not taken for no table.
# (Through sh: a list of arguments cannot carry an empty one.)
add_test(NAME cli.blades.refused.per_rev_empty COMMAND ${CMAKE_COMMAND}
  "-DCMD=sh|-c|exec \"$0\" blades \"$1\" --tacho 1 --probes 2,3,4 --per-rev ''|${_cli}|${_rig}"
  "-DSTDERR_REGEX=^tiprex-cli: --per-rev: не задано имя файла\n$"
  -P ${_scripts}/expect_failure.cmake)
set_tests_properties(cli.blades.refused.per_rev_empty PROPERTIES LABELS cli)

# A recording without a passport made at 80 MHz: read at 40 MHz unless told (speeds
# halved), at 80 with --clock 80; the rate used is in the JSON. A passport's board code
# wins over --clock (the rig recording's board 1200 is 40 MHz). A partial mark at the end
# is skipped with the warning info and stats give.
add_test(NAME cli.blades.clock.setup COMMAND ${CMAKE_COMMAND}
  "-DCLI=${_cli}" "-DOUT=${_blades_out}/nopass80.bld" "-DTAIL=${_blades_out}/nopass80-tail.bld"
  -P ${_scripts}/blades_nopassport.cmake)
set_tests_properties(cli.blades.clock.setup PROPERTIES LABELS cli FIXTURES_SETUP blades_nopass80)
foreach(row IN ITEMS
    "default|${_blades_out}/nopass80.bld||\"rpm_max\":4491\\.[0-9]*,\"aoa_model\":\"accel\",\"tick_hz\":40000000\\.0,"
    "80|${_blades_out}/nopass80.bld|--clock,80|\"rpm_max\":8983\\.[0-9]*,\"aoa_model\":\"accel\",\"tick_hz\":80000000\\.0,"
    "passport_wins|${_rig}|--clock,80|\"rpm_max\":1462\\.2[0-9]*,\"aoa_model\":\"accel\",\"tick_hz\":40000000\\.0,")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 file)
  list(GET row 2 clock)
  list(GET row 3 regex)
  string(REPLACE "," ";" clock "${clock}")
  add_test(NAME cli.blades.clock.${name} COMMAND ${_cli} blades ${file} --tacho 1 --probes 2,3 ${clock})
  set_tests_properties(cli.blades.clock.${name} PROPERTIES LABELS cli FIXTURES_REQUIRED blades_nopass80
    PASS_REGULAR_EXPRESSION "${regex}" FAIL_REGULAR_EXPRESSION "предупреждение")
endforeach()
add_test(NAME cli.blades.stray_tail COMMAND ${_cli} blades ${_blades_out}/nopass80-tail.bld --tacho 1 --probes 2,3 --clock 80)
set_tests_properties(cli.blades.stray_tail PROPERTIES LABELS cli FIXTURES_REQUIRED blades_nopass80 PASS_REGULAR_EXPRESSION
  "предупреждение: файл «.*nopass80-tail.bld»: неполная отметка в конце файла пропущена: 3 лишних байта.*\"rpm_max\":8983\\.|\"rpm_max\":8983\\..*предупреждение: файл «.*nopass80-tail.bld»: неполная отметка в конце файла пропущена: 3 лишних байта")

# A passport whose "DATA" trailer is damaged (its last letter overwritten): the marks are
# read where the length field says, with the warning info gives.
add_test(NAME cli.blades.passport_warning COMMAND sh -c
  "cp \"$1\" \"$2\" && printf X | dd of=\"$2\" bs=1 seek=95 conv=notrunc 2>/dev/null && \"$0\" blades \"$2\" --tacho 1 --probes 2"
  ${_cli} ${TIPREX_TEST_DATA}/ch3_probe1.bld ${_blades_out}/badtrailer.bld)
set_tests_properties(cli.blades.passport_warning PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "предупреждение: файл «.*badtrailer.bld»: паспорт: перед первой отметкой нет окончания «DATA»; отметки читаются с байта 96.*\"revolutions\":|\"revolutions\":.*предупреждение: файл «.*badtrailer.bld»: паспорт: перед первой отметкой нет окончания «DATA»; отметки читаются с байта 96")

add_test(NAME cli.blades.help COMMAND ${_cli} blades --help)
set_tests_properties(cli.blades.help PROPERTIES LABELS cli PASS_REGULAR_EXPRESSION
  "Usage: .*blades.*--tacho.*--probes.*--blades.*--probe-angles.*--aoa.*--radius.*--zero.*--detrend.*--poly-order.*--breakpoints.*--butter.*--gauss.*--no-tacho-repair.*--gates.*--resonances.*--eo.*--median-revs.*--clock.*passport's board code wins.*--per-rev")
