# Runs PROGRAM with ARGS (a ;-list) and passes when it exits non-zero within
# the time limit and its standard error matches EXPECT.
#   cmake -DPROGRAM=... -DARGS=... -DEXPECT=... -P expect_no_device.cmake
execute_process(
  COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 20)
if(status MATCHES "timeout")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: did not exit within 20 s")
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit status 0 without a device\n${err}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: standard error lacks '${EXPECT}':\n${err}")
endif()
message(STATUS "exit status ${status}: ${err}")
