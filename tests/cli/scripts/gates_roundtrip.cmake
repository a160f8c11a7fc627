# A gate file written by `gates write`, read back by `gates show` and applied by
# `gates process` to the rig recording ch6_3probes.bld (tacho on user channel 1, one
# blade seen by probes on channels 2, 3, 4 at about 0.0139, 0.0422 and 0.0690 of the
# revolution, 2843 marks each, all between the first and the last tacho mark).
#   channel 2: a permitting gate round its blade: one mark per revolution, all kept;
#   channel 3: a forbidding gate round its blade: all moved to 33;
#   channel 4: a permitting gate for tacho channel 2: it takes no part, and with
#              comdemon 1 every mark is rejected (with comdemon 0 every mark stays).
# A second run with the same list moves nothing more.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)

file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/gates.gts ${WORK}/out.bld ${WORK}/open.gts ${WORK}/open.bld)
set(rec ${DATA}/ch6_3probes.bld)

run(${CLI} gates write ${WORK}/gates.txt --name ch6_3probes.bld --comment "стенд\nтри зонда" --comdemon 1
     2:1:1:0.01:0.02 3:1:0:0.04:0.045 4:2:1:0.06:0.08:7:8:9)
if(NOT EXISTS ${WORK}/gates.gts)
  message(FATAL_ERROR "the gate file was not written under its .gts name")
endif()
run(${CLI} gates show ${WORK}/gates.gts)
expect("${out}" "\"comdemon\":1,\"comment\":\"стенд\\\\nтри зонда\",")
expect("${out}" "\"header_size\":56,")
expect("${out}" "\"name\":\"ch6_3probes.bld\"")
expect("${out}" "\\{\"blade\":7,\"channel\":4,\"demon\":1,\"l\":0\\.0[0-9]*,\"marker4\":9,\"number\":3,\"r\":0\\.0[0-9]*,\"reserved\":8,\"tacho\":2\\}")
expect("${out}" "\"lines\":\\[\"  1  Кан.2/1     3.60    7.20\",\"  2  Кан.3/1    14.40   16.20\",\"  3  Кан.4/2    21.60   28.80\"\\]")

run(${CLI} gates process ${rec} ${WORK}/gates.gts -o ${WORK}/out.bld --tacho 1 --runs 2)
expect("${out}" "\"channel_counts\":\\[2844,2843,0,0,(0,)+5686,")
expect("${out}" "\"moved\":\\[5686,0\\]")
expect("${out}" "\"tacho_count\":2844")
run(${CLI} info ${WORK}/out.bld --json --tacho 1)
expect("${out}" "\"channel_counts\":\\[2844,2843,0,0,(0,)+5686,")

# comdemon 0: channel 4's marks, in no gate that takes part, stay.
run(${CLI} gates write ${WORK}/open.gts --comdemon 0 2:1:1:0.01:0.02 3:1:0:0.04:0.045 4:2:1:0.06:0.08)
run(${CLI} gates process ${rec} ${WORK}/open.gts -o ${WORK}/open.bld --tacho 1)
expect("${out}" "\"channel_counts\":\\[2844,2843,0,2843,(0,)+2843,")
expect("${out}" "\"moved\":\\[2843\\]")
