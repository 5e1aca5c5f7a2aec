# cmake -DPROGRAM=skyloom -DOUT=skyloom.1 -P write_man.cmake
execute_process(COMMAND ${PROGRAM} --man-page OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --man-page failed: ${rc}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
