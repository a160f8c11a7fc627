# tiprex-cli info on the measured recordings (tacho on user channel 1).
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)

cli_test(cli.info.text COMMAND ${_cli} info ${TIPREX_TEST_DATA}/ch3_probe1.bld --tacho 1
  PROPERTIES PASS_REGULAR_EXPRESSION "^RecBld\nДлина паспорта = 96\nПлата = Tkr-500\nЧисло каналов = 2\nКанал 1  Делитель = 1  Порог = 50  Имя отм. Оборотный  Тип Оборотный\n.*Датирование = 15.03.2023  12:00:00\n.*КАНАЛ\tОТМЕТКИ\tОТНОСИТ\tВ ОКНЕ\nКанал 1\t791\tТАХО\nКанал 2\t790\t1\nКанал 3\t0\t0\n.*Канал 43\t0\t0\nЧисло инверсий=0\n$")

cli_test(cli.info.json.ch3 COMMAND ${_cli} info ${TIPREX_TEST_DATA}/ch3_probe1.bld --json --tacho 1
  PROPERTIES PASS_REGULAR_EXPRESSION "\"channel_counts\":\\[791,790,0,.*\"marks\":1581,\"marks_per_channel\":{\"1\":791,\"2\":790},\"passport\":{.*\"board\":1200,\"channels\":\\[{\"divider\":1,\"name\":\"Оборотный\",\"number\":1,\"threshold\":50,\"type\":4,.*\"datetime\":45000.5,\"length\":96,\"tick_frequency\":40000000},\"size\":9582,\"speed_points\":789,\"stray_tail_bytes\":0,\"tacho_ambiguous\":true,\"tacho_channel\":1,\"tacho_count\":791}")

# Without --tacho the ambiguous automatic choice takes its first candidate, the probe.
cli_test(cli.info.json.ch6.auto COMMAND ${_cli} info ${TIPREX_TEST_DATA}/ch6_3probes.bld --json
  PROPERTIES PASS_REGULAR_EXPRESSION "\"inversions\":0,\"marks\":11373,.*\"speed_points\":2841,\"stray_tail_bytes\":0,\"tacho_ambiguous\":true,\"tacho_channel\":2,\"tacho_count\":2843}")

cli_test(cli.info.json.ch6.tacho1 COMMAND ${_cli} info ${TIPREX_TEST_DATA}/ch6_3probes.bld --json --tacho 1
  PROPERTIES PASS_REGULAR_EXPRESSION "\"speed_points\":2842,\"stray_tail_bytes\":0,\"tacho_ambiguous\":true,\"tacho_channel\":1,\"tacho_count\":2844}")

cli_test(cli.info.missing COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|info|${CMAKE_CURRENT_BINARY_DIR}/no-such.bld"
  "-DSTDERR_REGEX=^tiprex-cli: не удалось открыть файл «.*no-such.bld»: нет такого файла или каталога"
  "-DABSENT=${CMAKE_CURRENT_BINARY_DIR}/no-such.bld"
  -P ${_scripts}/expect_failure.cmake)

cli_test(cli.info.tacho_range COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|info|${TIPREX_TEST_DATA}/ch3_probe1.bld|--tacho|33"
  "-DSTDERR_REGEX=--tacho: Value 33 not in range 1 to 32"
  -P ${_scripts}/expect_failure.cmake)

# A named tacho channel without marks (the rig recording has none on channel 7): the view,
# and a warning saying why its table is blank.
cli_test(cli.info.tacho_empty COMMAND ${_cli} info ${TIPREX_TEST_DATA}/ch3_probe1.bld --tacho 7
  PROPERTIES PASS_REGULAR_EXPRESSION "предупреждение: в канале тахо 7 нет отметок: таблица каналов пуста")

cli_test(cli.info.help COMMAND ${_cli} info --help
  PROPERTIES PASS_REGULAR_EXPRESSION "Usage: .*info.*--json.*--tacho")

# Anything but a regular file is refused before it is opened: a device would never end,
# a FIFO would block the open.
cli_test(cli.info.device COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|info|/dev/null"
  "-DSTDERR_REGEX=^tiprex-cli: «/dev/null» не является файлом: это устройство"
  -P ${_scripts}/expect_failure.cmake
  PROPERTIES TIMEOUT 20)

# A partial mark after the last whole one is dropped with a warning naming its bytes.
cli_test(cli.info.partial_tail COMMAND ${_cli} info --json ${CMAKE_SOURCE_DIR}/fuzz/corpus/fuzz_passport/partial-tail-3.bld
  PROPERTIES PASS_REGULAR_EXPRESSION "предупреждение: файл «.*partial-tail-3.bld»: неполная отметка в конце файла пропущена: 3 лишних байта.*\"marks\":20,.*\"stray_tail_bytes\":3,|\"marks\":20,.*\"stray_tail_bytes\":3,.*предупреждение: файл «.*partial-tail-3.bld»: неполная отметка в конце файла пропущена: 3 лишних байта")
