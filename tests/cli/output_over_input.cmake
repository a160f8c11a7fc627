# An output named like one of the command's own inputs (a typo in -o) is refused before
# anything is written, whichever name reaches the same file: the recording, gate list or
# sensor signal stays as it was. A recording saved over the recording it came from stays
# allowed (the edit replaces it whole).
if(CMAKE_SCRIPT_MODE_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/scripts/script_helpers.cmake)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  file(COPY ${DATA}/ch6_3probes.bld ${DATA}/sensor_ch2.f64 DESTINATION ${WORK})
  run(${CLI} gates write ${WORK}/g.gts 2:1:1:0.2:0.4)
  file(CREATE_LINK ch6_3probes.bld ${WORK}/link.bld SYMBOLIC)
  file(CREATE_LINK ${WORK}/ch6_3probes.bld ${WORK}/rec.csv)  # the recording under a table's name
  set(_rec ${WORK}/ch6_3probes.bld)
  foreach(_case
      "metrology|${_rec}|--channels|2,3|--tacho|1|-o|${_rec}"
      "signature|${_rec}|2|-o|${WORK}/./ch6_3probes.bld"
      "ticks|${_rec}|--form|text|-o|${WORK}/link.bld"
      "stats|${_rec}|2|--bins|${_rec}"
      "fill|${WORK}/sensor_ch2.f64|--kind|double|--freq|500000|--channel|3|-o|${WORK}/sensor_ch2.f64"
      "gates|process|${_rec}|${WORK}/g.gts|-o|${WORK}/g.gts|--tacho|1"
      "edit|${_rec}|-o|${WORK}/g.gts|thin:2:2|gates:${WORK}/g.gts"
      "gates|shifts|${_rec}|--ref|2|--checked|3|--add-shifted|${WORK}/g.gts|${WORK}/ch6_3probes.gts"
      "blades|${WORK}/rec.csv|--tacho|1|--probes|2|--per-rev|${WORK}/rec.csv")
    string(REPLACE "|" ";" _args "${_case}")
    if(_case MATCHES "^gates.shifts")
      file(RENAME ${_rec} ${WORK}/ch6_3probes.gts)  # a recording under a gate file's name
      list(TRANSFORM _args REPLACE "^${_rec}$" "${WORK}/ch6_3probes.gts")
    endif()
    execute_process(COMMAND ${CLI} ${_args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0 OR NOT err MATCHES "выходной файл «[^»]*» — это входной файл «[^»]*»: выберите другое имя")
      message(FATAL_ERROR "${_case}: not refused (${rc}): ${err}")
    endif()
    if(_case MATCHES "^gates.shifts")
      file(RENAME ${WORK}/ch6_3probes.gts ${_rec})
    endif()
    same(${_rec} ${DATA}/ch6_3probes.bld)
    same(${WORK}/sensor_ch2.f64 ${DATA}/sensor_ch2.f64)
    file(READ ${WORK}/g.gts _gates HEX)
    if(NOT DEFINED _gates_before)
      set(_gates_before "${_gates}")
    elseif(NOT _gates STREQUAL _gates_before)
      message(FATAL_ERROR "${_case}: the gate file was changed")
    endif()
  endforeach()
  # A data set of the analog input never replaces the recording, even saved in the set's
  # folder under a data file's name (a new set there, or one added to its description).
  file(MAKE_DIRECTORY ${WORK}/ds)
  run(${CLI} simulate -o ${WORK}/ds/Тахоканал.dat --seed 3 --revolutions 50 --analog 2000)
  file(COPY_FILE ${WORK}/ds/Тахоканал.dat ${WORK}/analog.bld)
  foreach(_name ${WORK}/ds ${WORK}/ds/ds.orvo)
    execute_process(COMMAND ${CLI} export-orvo ${WORK}/ds/Тахоканал.dat ${_name}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0 OR NOT err MATCHES "выходной файл «[^»]*Тахоканал.dat» — это входной файл")
      message(FATAL_ERROR "export-orvo into ${_name}: not refused (${rc}): ${err}")
    endif()
    same(${WORK}/ds/Тахоканал.dat ${WORK}/analog.bld)
    if(NOT _name MATCHES "orvo$")
      run(${CLI} export-orvo ${WORK}/analog.bld ${WORK}/ds)  # a description to add to next
      file(COPY_FILE ${WORK}/analog.bld ${WORK}/ds/Тахоканал.dat)
    endif()
  endforeach()
  # Saving the edited recording over itself, and the grown gate list over itself, still work.
  run(${CLI} edit ${_rec} -o ${WORK}/link.bld thin:2:2)
  run(${CLI} gates shifts ${_rec} --ref 2 --checked 3 --add-shifted ${WORK}/g.gts ${WORK}/g.gts)
else()
  cli_test(cli.output_over_input COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tiprex-cli>
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/output_over_input -DDATA=${TIPREX_TEST_DATA}
    -P ${CMAKE_CURRENT_LIST_FILE})
endif()
