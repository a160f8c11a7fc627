# tiprex-cli simulate: the demo recording, exact mark targets, and refusals.
set(_sim_out ${CMAKE_CURRENT_BINARY_DIR}/cli-simulate)
file(MAKE_DIRECTORY ${_sim_out})

cli_test(cli.simulate.demo COMMAND $<TARGET_FILE:tiprex-cli> simulate -o ${_sim_out}/demo.bld --seed 7
  PROPERTIES PASS_REGULAR_EXPRESSION "147000 marks after a 168-byte passport.*tacho: channel 1 with 3000 marks")

cli_test(cli.simulate.marks COMMAND $<TARGET_FILE:tiprex-cli> simulate -o ${_sim_out}/marks.bld --marks 50000 --no-passport
          --clock 80 --analog 1000 --inversions 0.01 --extra-tacho 0.02
  PROPERTIES PASS_REGULAR_EXPRESSION "50000 marks, no passport.*80 MHz clock.*analog: [0-9]+ marks.*dating inversions")

cli_test(cli.simulate.help COMMAND $<TARGET_FILE:tiprex-cli> simulate --help
  PROPERTIES PASS_REGULAR_EXPRESSION "--marks.*--clock.*--analog.*--inversions")

# Bad values are refused on stderr with a non-zero exit and no file written.
cli_test(cli.simulate.bad_blades COMMAND $<TARGET_FILE:tiprex-cli> simulate -o ${_sim_out}/bad.bld --blades 1
  PROPERTIES WILL_FAIL TRUE)
cli_test(cli.simulate.bad_clock COMMAND $<TARGET_FILE:tiprex-cli> simulate -o ${_sim_out}/bad.bld --clock 50
  PROPERTIES WILL_FAIL TRUE)
