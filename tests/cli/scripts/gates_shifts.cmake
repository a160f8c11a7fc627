# "Расчет" and "Добавить сдвинутые" on the rig recording ch6_3probes.bld (tacho on user
# channel 1, one blade seen by probes 2, 3, 4 at about 5.01, 15.20 and 24.88 degrees).
# Against reference channel 2 the histograms correlate best 3671 and 7215 fine bins later
# (10.08 and 19.82 degrees). A forbidding gate round the blade on channel 2, copied to the
# checked channels 3 and 4 by those shifts, then covers their blade as well: with marks
# in no gate allowed (comdemon 0), processing moves exactly the marks of 2, 3 and 4.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(rec ${DATA}/ch6_3probes.bld)

run(${CLI} gates write ${WORK}/ref.gts --name ch6_3probes.bld --comment "опорный канал 2" --comdemon 0
    2:1:0:0.01:0.02 5:1:1:0.5:0.6)
run(${CLI} gates shifts ${rec} --tacho 1 --ref 2 --degrees --add-shifted ${WORK}/ref.gts ${WORK}/all.gts
    --checked 2,3,4,5)
# Channel 5 has no marks, so no shift: no copies for it. Channel 2 is its own reference
# (shift 0): its copy is a new gate beside the old one.
expect("${out}" "\"added\":3,")
expect("${out}" "\\{\"channel\":3,\"item\":\"Кан. 3   10.08\",\"shift\":3671\\}")
expect("${out}" "\\{\"channel\":5,\"item\":\"Кан. 5  не опред.\",\"shift\":null\\}")
run(${CLI} gates show ${WORK}/all.gts)
# The copy keeps the name and comment (the padding blank of the odd-sized header it was read
# from stays at the comment's end, as the file format has it).
expect("${out}" "\"comdemon\":0,\"comment\":\"опорный канал 2 \",")
expect("${out}" "\"name\":\"ch6_3probes.bld\"")
expect("${out}" "\"lines\":\\[\"  1  Кан.2/1     3.60    7.20\",\"  2  Кан.2/1     3.60    7.20\",\"  3  Кан.3/1    13.68   17.28\",\"  4  Кан.4/1    23.42   27.02\",\"  5  Кан.5/1   180.00  216.00\"\\]")
run(${CLI} gates process ${rec} ${WORK}/all.gts -o ${WORK}/processed.bld --tacho 1)
expect("${out}" "\"channel_counts\":\\[2844,0,0,0,(0,)+8529,")
expect("${out}" "\"moved\":\\[8529\\]")

# Shifts in millimetres of the default 2111 mm stage; only channel 3 listed besides the
# reference (computed whether listed or not).
run(${CLI} gates shifts ${rec} --tacho 1 --ref 2 --channels 3)
expect("${out}" "^\\{\"channels\":\\[\\{\"channel\":1,\"item\":\"Кан. 1  не опред.\",\"shift\":null\\},\\{\"channel\":2,\"item\":\"Кан. 2   0.00\",\"shift\":0\\},\\{\"channel\":3,\"item\":\"Кан. 3   185.74\",\"shift\":3671\\},\\{\"channel\":4,\"item\":\"Кан. 4  не опред.\",\"shift\":null\\}")
expect("${out}" "\"label\":\"Сдвиг относительно канала 2\"\\}\n$")

# A checked channel past 24 has a shift but can hold no gates: the copies stop with the
# gate list's refusal and OUT.gts is not written.
run(${CLI} simulate -o ${WORK}/sim.bld --sensors 26 --blades 4 --revolutions 200)
execute_process(COMMAND ${CLI} gates shifts ${WORK}/sim.bld --tacho 1 --ref 2 --add-shifted ${WORK}/ref.gts
                ${WORK}/refused.gts --checked 3,26 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${WORK}/refused.gts OR NOT out STREQUAL "")
  message(FATAL_ERROR "copies for channel 26 were not refused (exit ${rc}):\n${out}")
endif()
expect("${err}" "^tiprex-cli: ворота для канала 26: угловые ворота задаются только для каналов 1..24\n$")
