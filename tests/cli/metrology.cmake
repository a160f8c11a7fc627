# tiprex-cli metrology: the protocol of a measured recording, saved as RTF and as text;
# a refused channel writes nothing.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-metrology)
file(MAKE_DIRECTORY ${_out})

cli_test(cli.metrology.lines COMMAND ${_cli} metrology ${TIPREX_TEST_DATA}/ch3_probe1.bld --channels 2
  --tacho 1 --degrees --serial 42 --decimal-separator . -o ${_out}/p.txt
  PROPERTIES PASS_REGULAR_EXPRESSION "^Комплекс TKR-500  №42\nФайл:  [^\n]*ch3_probe1.bld\n\n Э Т А Л О Н \nЧастота = 100 Гц          Разность фаз = 180 угл.гр.       Амплитуда = 1,0 В\n\nИ З М Е Р Е Н О\nОпорный канал 1    Делитель = 1\n    ср.откл.частоты = -?[0-9]+\\.[0-9][0-9] Гц \\(-?[0-9]+\\.[0-9][0-9][0-9]%\\)    ср.кв.откл.частоты = [0-9]+\\.[0-9][0-9] Гц \\([0-9]+\\.[0-9][0-9][0-9]%\\)\n\n-+\nКанал 2 Делитель = 1\n    ср.откл.разн.фаз = -?[0-9]+\\.[0-9][0-9] угл.гр.   ср.кв.откл.разн.фаз = [0-9]+\\.[0-9][0-9] угл.гр\n\n\n +Проверку провел")

# A recording named relative to the working folder: the protocol names it in full, so that
# a filed protocol still says which recording it checked.
cli_test(cli.metrology.full_file_name COMMAND ${_cli} metrology ch3_probe1.bld --channels 2 --tacho 1
  PROPERTIES WORKING_DIRECTORY ${TIPREX_TEST_DATA}
  PASS_REGULAR_EXPRESSION "\nФайл:  /[^\n]*/ch3_probe1.bld\n")

cli_test(cli.metrology.channel_range COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|metrology|${TIPREX_TEST_DATA}/ch3_probe1.bld|--channels|2,35|-o|${_out}/bad.rtf"
  "-DSTDERR_REGEX=--channels: Value 35 not in range 1 to 34"
  -DABSENT=${_out}/bad.rtf
  -P ${_scripts}/expect_failure.cmake)

cli_test(cli.metrology.files COMMAND ${CMAKE_COMMAND} -DCLI=${_cli}
  "-DARGS=${TIPREX_TEST_DATA}/ch6_3probes.bld|--channels|2,3,4|--tacho|1|--freq|20"
  -DOUT=${_out}/protocol
  -P ${_scripts}/metrology_files.cmake)

cli_test(cli.metrology.unwritable COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|metrology|${TIPREX_TEST_DATA}/ch3_probe1.bld|--channels|2|-o|${_out}/no/such/p.rtf"
  "-DSTDERR_REGEX=^tiprex-cli: .*p.rtf"
  -DABSENT=${_out}/no/such/p.rtf
  -P ${_scripts}/expect_failure.cmake)
