# cmake -DANALYZE=systemd-analyze -DUNIT_IN=skyloom.service.in -DSKYLOOM_BIN=... -DSKYLOOM_CONF=... -DWORK=dir -P
# Makes the unit as the install does and runs `systemd-analyze verify` on it:
# it must succeed and say nothing about the unit (systemd only warns about
# many mistakes, such as an unknown setting or value).
file(MAKE_DIRECTORY ${WORK})
configure_file(${UNIT_IN} ${WORK}/skyloom.service @ONLY)
execute_process(COMMAND ${ANALYZE} verify --man=no ${WORK}/skyloom.service
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "skyloom")
  message(FATAL_ERROR "systemd-analyze verify: status ${rc}\n${out}${err}")
endif()
file(STRINGS ${WORK}/skyloom.service exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${SKYLOOM_BIN} --config ${SKYLOOM_CONF}")
  message(FATAL_ERROR "unexpected ${exec}")
endif()
