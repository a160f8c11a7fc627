# Runs metrology twice (-o OUT.txt, -o OUT.rtf) and checks that the text file holds
# exactly the printed lines with CR LF ends and that the RTF is an RTF document naming
# the same heading in \uN form.
file(REMOVE "${OUT}.txt" "${OUT}.rtf")
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND "${CLI}" metrology ${args} -o "${OUT}.txt" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "metrology failed: ${err}")
endif()
# Compared as hex: reading a file as text drops its CRs.
file(READ "${OUT}.txt" txt HEX)
string(REPLACE "\n" "\r\n" want "${out}")
string(HEX "${want}" want)
if(NOT txt STREQUAL want)
  message(FATAL_ERROR "text file differs from the printed lines:\n${txt}")
endif()
execute_process(COMMAND "${CLI}" metrology ${args} -o "${OUT}.rtf" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(READ "${OUT}.rtf" rtf)
# "Комплекс" as \u1050\'ca\u1086\'ee...
if(NOT rc EQUAL 0 OR NOT rtf MATCHES "^{\\\\rtf1.*\\\\u1050\\\\'ca\\\\u1086\\\\'ee\\\\u1084\\\\'ec")
  message(FATAL_ERROR "RTF not as expected (${rc}): ${err}\n${rtf}")
endif()
