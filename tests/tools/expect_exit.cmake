# Runs COMMAND (a list) and fails unless it exits with status EXPECTED.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL EXPECTED)
  message(FATAL_ERROR "${COMMAND}: exit status ${status}, expected ${EXPECTED}\n${out}${err}")
endif()
