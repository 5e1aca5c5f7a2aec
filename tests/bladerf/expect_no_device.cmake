# Runs PROGRAM with ARGS (a list) and passes when it exits non-zero and its
# output matches the regular expression EXPECT. Used to run skyloom on a real
# device library with no radio attached.
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(status EQUAL 0)
  message(FATAL_ERROR "expected a non-zero exit status, got 0\n${out}${err}")
endif()
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "program did not exit normally: ${status}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match '${EXPECT}':\n${out}${err}")
endif()
