# tiprex-cli stats with the tacho channel named takes the histogram while the file is
# read; the same recording as a .bldx (whose decoding feeds nothing) is computed by the
# passes over the loaded marks. Both must print the same bytes and write the same bins:
# a simulated recording of several read pieces and ranges with analog samples, tacho
# faults, inversions and counter wraps, and the rig recording with three probes.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run(${CLI} simulate -o ${WORK}/sim.bld --seed 3 --marks 3000000 --analog 2000 --double-tacho 0.01
    --extra-tacho 0.01 --jitter-tacho 0.01 --spurious 0.001 --inversions 0.001 --start-ticks 4294000000)
run(${CLI} convert ${WORK}/sim.bld ${WORK}/sim.bldx)
file(COPY ${DATA}/ch6_3probes.bld DESTINATION ${WORK})
run(${CLI} convert ${WORK}/ch6_3probes.bld ${WORK}/ch6_3probes.bldx)
foreach(case "sim|2|--degrees" "sim|5|--diameter|900" "ch6_3probes|2|--degrees" "ch6_3probes|4|--degrees")
  string(REPLACE "|" ";" case "${case}")
  list(POP_FRONT case name channel)
  run(${CLI} stats ${WORK}/${name}.bld ${channel} --tacho 1 ${case} --window 10 20 --bins ${WORK}/one.csv)
  set(one "${out}")
  run(${CLI} stats ${WORK}/${name}.bldx ${channel} --tacho 1 ${case} --window 10 20 --bins ${WORK}/two.csv)
  if(NOT one STREQUAL out)
    message(FATAL_ERROR "${name} channel ${channel}: one pass printed\n${one}\nthe passes\n${out}")
  endif()
  same(${WORK}/one.csv ${WORK}/two.csv)
  expect("${one}" "\"count\":[1-9][0-9]+,")
endforeach()
