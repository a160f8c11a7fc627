# tiprex --screenshot: renders the main window with a simulated recording to a PNG
# without a display. Included by tests/CMakeLists.txt (adds the test) and run by
# itself with -P (performs the check).
if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${CLI} simulate -o ${WORK}/sim.bld --seed 7 --revolutions 200
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "simulate failed: ${rc}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/shot.png ${WORK}/sim.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tiprex --screenshot failed (${rc}): ${err}")
  endif()
  file(READ ${WORK}/shot.png head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "not a PNG: ${head}")
  endif()
  # A rig recording pictured from its true tacho channel (user channel 1).
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/rig.png --tacho 1 ${DATA}/ch6_3probes.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/rig.png)
    message(FATAL_ERROR "tiprex --screenshot --tacho 1 failed (${rc}): ${err}")
  endif()
  # The statistics view: one channel of the simulated recording, three probes of the rig
  # recording; the picture differs from the tacho plot's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/stats.png --stats 2 ${WORK}/sim.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/stats.png)
    message(FATAL_ERROR "tiprex --screenshot --stats 2 failed (${rc}): ${err}")
  endif()
  file(SHA256 ${WORK}/shot.png tacho_hash)
  file(SHA256 ${WORK}/stats.png stats_hash)
  if(tacho_hash STREQUAL stats_hash)
    message(FATAL_ERROR "--stats 2 drew the tacho plot")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/rig-stats.png --tacho 1 --stats 2,3,4 ${DATA}/ch6_3probes.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/rig-stats.png)
    message(FATAL_ERROR "tiprex --screenshot --tacho 1 --stats 2,3,4 failed (${rc}): ${err}")
  endif()
  # --help prints the forms of the command line and opens no window.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${GUI} --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "tiprex --screenshot OUT.png" OR NOT err STREQUAL "")
    message(FATAL_ERROR "tiprex --help (${rc}): ${out}${err}")
  endif()
  foreach(bad 0 35 2,x)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            ${GUI} --screenshot ${WORK}/bad.png --stats ${bad} ${WORK}/sim.bld
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0 OR EXISTS ${WORK}/bad.png OR NOT err MATCHES "--stats ${bad}: номер канала должен быть от 1 до 34")
      message(FATAL_ERROR "--stats ${bad} not refused (${rc}): ${err}")
    endif()
  endforeach()
  # A tacho channel outside the sensor channels 1..32 is refused before anything is drawn.
  foreach(bad 0 33 x)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            ${GUI} --screenshot ${WORK}/bad.png --tacho ${bad} ${DATA}/ch6_3probes.bld
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0 OR EXISTS ${WORK}/bad.png OR NOT err MATCHES "--tacho ${bad}: номер канала должен быть от 1 до 32")
      message(FATAL_ERROR "--tacho ${bad} not refused (${rc}): ${err}")
    endif()
  endforeach()
  # A second recording is named on stderr as not used; the first is still the one opened.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/shot2.png ${WORK}/sim.bld ${WORK}/extra.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/shot2.png)
    message(FATAL_ERROR "tiprex --screenshot with extra arguments failed (${rc}): ${err}")
  endif()
  if(NOT err MATCHES "tiprex: аргумент «[^»]*extra.bld» пропущен: открывается только «[^»]*sim.bld»")
    message(FATAL_ERROR "ignored arguments not reported: ${err}")
  endif()
  # Refused before anything is drawn: "--tacho=0" (read as "--tacho 0"), a misspelt option
  # (not skipped into a picture of something else), a picture over the recording it shows
  # (left as it was).
  file(COPY_FILE ${WORK}/sim.bld ${WORK}/kept.bld)
  foreach(_case
      "--screenshot|${WORK}/bad.png|--tacho=0|${WORK}/sim.bld|--tacho 0: номер канала должен быть от 1 до 32"
      "--screenshot|${WORK}/bad.png|--bogus|${WORK}/sim.bld|tiprex: неизвестный ключ «--bogus»"
      "--screenshot|${WORK}/bad.png|--vibraton|2,3|${WORK}/sim.bld|tiprex: неизвестный ключ «--vibraton»"
      "--screenshot|${WORK}/bad.png|--vibration|2,3|${WORK}/sim.bld|--vibration: только вместе с --tacho"
      "--screenshot|${WORK}/kept.bld|${WORK}/kept.bld|--screenshot: выходной файл «[^»]*kept.bld» — это входной файл"
      "--screenshot|${WORK}/kept.bld|${WORK}/sim.bld|${WORK}/kept.bld|--screenshot: выходной файл «[^»]*kept.bld» — это входной файл"
      "--screenshot=|${WORK}/sim.bld|--screenshot: не указано значение"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration=|${WORK}/sim.bld|--vibration: не указано значение"
      "--screenshot|${WORK}/bad.png|--no-splash=0|${WORK}/sim.bld|tiprex: ключ «--no-splash» не принимает значения"
      # Vibration options are checked as tiprex-cli blades checks them, not left out or
      # clamped by the window's fields.
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|1,2|${DATA}/ch6_3probes.bld|--vibration: канал датчика 1 совпадает с тахоканалом"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|2,3|--radius|-5|${DATA}/ch6_3probes.bld|--vibration: радиус -5 мм должен быть положительным"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|2,3|--radius|0.5|${DATA}/ch6_3probes.bld|--radius 0.5: окно принимает радиус от 1 до"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|2,3|--blades|0|${DATA}/ch6_3probes.bld|--vibration: число лопаток 0 меньше 1"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|2,9|${DATA}/ch6_3probes.bld|--vibration 2,9: в записи нет отметок части этих каналов"
      "--screenshot|${WORK}/bad.png|--tacho|1|--vibration|5|${DATA}/ch6_3probes.bld|--vibration 5: в записи нет отметок этих каналов")
    string(REPLACE "|" ";" _parts "${_case}")
    list(GET _parts -1 _message)
    list(REMOVE_AT _parts -1)
    file(REMOVE ${WORK}/bad.png)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${GUI} ${_parts}
                    RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
    if(rc EQUAL 0 OR EXISTS ${WORK}/bad.png OR NOT err MATCHES "${_message}")
      message(FATAL_ERROR "${_parts} not refused (${rc}): ${err}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/sim.bld ${WORK}/kept.bld RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a picture replaced the recording it showed")
  endif()
  # "--screenshot=OUT" is a screenshot too: taken without a display.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                          ${GUI} --screenshot=${WORK}/eq.png --tacho=1 ${WORK}/sim.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/eq.png)
    message(FATAL_ERROR "--screenshot=OUT failed (${rc}): ${err}")
  endif()
  # The picture is saved as recordings are: a FIFO in its place is refused rather than
  # waited on for ever, a write-protected picture stays as it was.
  execute_process(COMMAND mkfifo ${WORK}/pipe.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/pipe.png ${WORK}/sim.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
  if(rc EQUAL 0 OR NOT err MATCHES "Не удалось записать снимок [^\n]*pipe.png: файл «[^»]*pipe.png» не сохранён: это канал \\(FIFO\\)")
    message(FATAL_ERROR "a FIFO as the picture not refused (${rc}): ${err}")
  endif()
  file(WRITE ${WORK}/kept.png "old picture")
  file(CHMOD ${WORK}/kept.png PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/kept.png ${WORK}/sim.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(READ ${WORK}/kept.png kept)
  if(rc EQUAL 0 OR NOT kept STREQUAL "old picture" OR NOT err MATCHES "файл защищён от записи")
    message(FATAL_ERROR "a write-protected picture was replaced (${rc}): ${err}")
  endif()
  # The vibration window of a recording without a passport, simulated at 80 MHz: --clock
  # is the window's counter clock (the rpm axes differ), anything but 40 or 80 is refused
  # before anything is drawn.
  execute_process(COMMAND ${CLI} simulate -o ${WORK}/bare80.bld --seed 7 --revolutions 300 --sensors 2 --clock 80
                          --no-passport
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  foreach(clock 40 80)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                            ${GUI} --screenshot ${WORK}/vib${clock}.png --tacho 1 --vibration 2,3 --clock ${clock}
                            ${WORK}/bare80.bld
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/vib${clock}.png)
      message(FATAL_ERROR "tiprex --vibration --clock ${clock} failed (${rc}): ${err}")
    endif()
  endforeach()
  file(SHA256 ${WORK}/vib40.png vib40_hash)
  file(SHA256 ${WORK}/vib80.png vib80_hash)
  if(vib40_hash STREQUAL vib80_hash)
    message(FATAL_ERROR "--clock 40 and --clock 80 drew the same window")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/bad.png --tacho 1 --vibration 2,3 --clock 50 ${WORK}/bare80.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR EXISTS ${WORK}/bad.png OR NOT err MATCHES "--clock 50: частота счётчика 40 или 80 МГц")
    message(FATAL_ERROR "--clock 50 not refused (${rc}): ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/bad.png --clock 80 ${WORK}/bare80.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR EXISTS ${WORK}/bad.png OR NOT err MATCHES "--clock: только вместе с --vibration")
    message(FATAL_ERROR "--clock without --vibration not refused (${rc}): ${err}")
  endif()
  # A theme the settings name but the program does not know is reported on stderr and the
  # picture is taken with the look there is, not held up by a message box nobody sees.
  file(WRITE ${WORK}/theme.ini "[styles]\nstyle=Aqua\n")
  file(REMOVE ${WORK}/theme.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/theme.png ${WORK}/theme.ini
                  RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/theme.png OR NOT err MATCHES "Тема оформления не найдена: Aqua")
    message(FATAL_ERROR "an unknown theme held up the screenshot (${rc}): ${err}")
  endif()
  # A missing recording is refused with its name and a failing exit code, and no picture
  # of the empty window is left behind as if it were a result.
  file(REMOVE ${WORK}/missing.png)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          ${GUI} --screenshot ${WORK}/missing.png ${WORK}/missing.bld
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR EXISTS ${WORK}/missing.png OR NOT err MATCHES "missing.bld")
    message(FATAL_ERROR "missing recording not reported (${rc}): ${err}")
  endif()
elseif(TARGET tiprex)
  cli_test(gui.screenshot LABEL ui COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tiprex-cli> -DGUI=$<TARGET_FILE:tiprex>
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/gui_screenshot -DDATA=${TIPREX_TEST_DATA}
                   -P ${CMAKE_CURRENT_LIST_FILE}
    PROPERTIES TIMEOUT 120)
endif()
