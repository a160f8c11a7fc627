# tiprex-cli --help: the subcommands under their tasks, one English line each; the edit
# steps and other long explanations stay in the subcommands' own help.
set(_cli $<TARGET_FILE:tiprex-cli>)

cli_test(cli.help.tasks COMMAND ${_cli} --help
  PROPERTIES PASS_REGULAR_EXPRESSION
  "Inspect:\n +analog .*info .*Edit:\n +edit .*join .*simulate .*Analyse:\n.* stats .*Export:\n +convert +Rewrite a recording compressed .*ticks ")
# Nothing but the one-line descriptions: no step list, no Cyrillic description.
cli_test(cli.help.one_line_each COMMAND ${_cli} --help
  PROPERTIES FAIL_REGULAR_EXPRESSION "tacho1|region-delete|Steps:|Переписать")
# A word that names no command is named back, with a failing exit and nothing written.
cli_test(cli.help.unknown_command COMMAND ${CMAKE_COMMAND}
  "-DCMD=${_cli}|frobnicate|x.bld"
  "-DSTDERR_REGEX=^The following argument was not expected: frobnicate\n"
  -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/scripts/expect_failure.cmake)
