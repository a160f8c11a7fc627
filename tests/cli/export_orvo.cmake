# tiprex-cli export-orvo: a new Orvo data set (twice under the same name), appending to a
# USML file, a folder that cannot be made, and a recording without analog samples.
set(_cli $<TARGET_FILE:tiprex-cli>)
set(_scripts ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/cli-export-orvo)
file(MAKE_DIRECTORY ${_out})

cli_test(cli.export_orvo.setup COMMAND ${_cli} simulate -o ${_out}/an.bld --seed 3 --analog 2000 --marks 3000
  PROPERTIES FIXTURES_SETUP export_recording)

# 940 analog marks, each with inputs 40 and 41: 940 values of 2 bytes per channel. The
# second run finds the folder and rewrites the same set.
foreach(_run 1 2)
  cli_test(cli.export_orvo.new${_run} COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DIN=${_out}/an.bld
    -DNAME=${_out}/set
    "-DJSON_REGEX=^{\"description\":\"[^\"]*/set/set.orvo\",\"layout\":\"orvo\",\"values\":940}"
    "-DFILES=${_out}/set/Аналоговый вход.dat=1880|${_out}/set/Тахоканал.dat=1880"
    -P ${_scripts}/export_orvo_check.cmake
    PROPERTIES FIXTURES_REQUIRED export_recording)
endforeach()
set_tests_properties(cli.export_orvo.new2 PROPERTIES DEPENDS cli.export_orvo.new1)

# A USML file of two channels (160 bytes) gains two passports and two data blocks with
# their end marks: 160 + 2 * 58 + 2 * (1880 + 2).
cli_test(cli.export_orvo.usml COMMAND ${CMAKE_COMMAND} -DCLI=${_cli} -DIN=${_out}/an.bld
  -DNAME=${_out}/data.usm -DSEED=${CMAKE_CURRENT_SOURCE_DIR}/../fuzz/corpus/fuzz_usml/two_channels.usm
  "-DJSON_REGEX=^{\"description\":\"[^\"]*/data.usm\",\"layout\":\"usml\",\"values\":940}"
  "-DFILES=${_out}/data.usm=4040"
  -P ${_scripts}/export_orvo_check.cmake
  PROPERTIES FIXTURES_REQUIRED export_recording)

cli_test(cli.export_orvo.no_folder COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|export-orvo|${_out}/an.bld|${_out}/no/such/set"
  "-DSTDERR_REGEX=^tiprex-cli: не удалось создать папку «.*/no/such/set»"
  -DABSENT=${_out}/no
  -P ${_scripts}/expect_failure.cmake
  PROPERTIES FIXTURES_REQUIRED export_recording)

# A recording without analog samples (the rig recording) has nothing to export: refused,
# no folder made.
cli_test(cli.export_orvo.no_samples COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|export-orvo|${TIPREX_TEST_DATA}/ch3_probe1.bld|${_out}/empty"
  "-DSTDERR_REGEX=^tiprex-cli: «Сохранить как USML» недоступно: в записи «.*ch3_probe1.bld» нет отсчётов аналоговых входов 40 и 41, файлы не записаны"
  -DABSENT=${_out}/empty
  -P ${_scripts}/expect_failure.cmake)
