# A recording without a passport made with an 80 MHz counter (OUT), and its copy with three
# bytes of a partial mark after the last whole one (TAIL).
execute_process(COMMAND ${CLI} simulate -o ${OUT} --seed 5 --blades 7 --sensors 2 --revolutions 300 --no-passport
                        --clock 80
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "simulate failed: ${rc}")
endif()
file(COPY_FILE ${OUT} ${TAIL})
file(APPEND ${TAIL} "abc")
