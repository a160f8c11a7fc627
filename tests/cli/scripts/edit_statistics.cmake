# Statistics edits through tiprex-cli edit on the rig recording ch3_probe1.bld (tacho on
# user channel 1, its blade on channel 2 at 16.09 degrees with a spread of 0.08):
#   - moving half the blade's marks to 34 and merging them back gives the very file an
#     edit that changes nothing gives;
#   - the gates step gives the very file `gates process` gives with the same gate file;
#   - the gates step on a tacho-relative recording fails and writes nothing.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(rec ${DATA}/ch3_probe1.bld)

run(${CLI} edit ${rec} -o ${WORK}/unchanged.bld --tacho 1 clear33)
run(${CLI} edit ${rec} -o ${WORK}/restored.bld --tacho 1 --degrees region-move34:2:16.0912:17 region-merge34:2:16.0912:17)
same(${WORK}/unchanged.bld ${WORK}/restored.bld)

# A forbidding gate over the later half of the blade (marks in no gate allowed): those
# marks go to 33, the others stay.
run(${CLI} gates write ${WORK}/half.gts --comdemon 0 2:1:0:0.0447:0.05)
run(${CLI} gates process ${rec} ${WORK}/half.gts -o ${WORK}/processed.bld --tacho 1)
run(${CLI} edit ${rec} -o ${WORK}/stepped.bld --tacho 1 gates:${WORK}/half.gts)
same(${WORK}/processed.bld ${WORK}/stepped.bld)
execute_process(COMMAND ${CLI} info ${WORK}/stepped.bld --json --tacho 1 OUTPUT_VARIABLE out)
if(NOT out MATCHES "\"channel_counts\":\\[791,[1-9][0-9]*,(0,)+[1-9][0-9]*,")
  message(FATAL_ERROR "the gate step moved nothing:\n${out}")
endif()

execute_process(COMMAND ${CLI} edit ${rec} -o ${WORK}/refused.bld --tacho 1 relative gates:${WORK}/half.gts
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${WORK}/refused.bld)
  message(FATAL_ERROR "gates on a tacho-relative recording was not refused")
endif()
if(NOT err MATCHES "шаг «gates:[^»]*half.gts»: обработка воротами невозможна: времена отметок записаны относительно тахо")
  message(FATAL_ERROR "unexpected message: ${err}")
endif()
