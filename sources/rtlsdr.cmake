# RTL-SDR source (dongleradio), built when librtlsdr is found. Only the
# library's headers are used here: skyloom links the real library, the tests
# link our double.
skyloom_device_library(RTLSDR librtlsdr)
if(SKYLOOM_HAVE_RTLSDR)
  add_library(dongleradio OBJECT ${CMAKE_CURRENT_LIST_DIR}/sdr_rtlsdr.cpp)
  target_link_libraries(dongleradio PUBLIC skyloom_headers)
  target_include_directories(dongleradio
    PRIVATE $<TARGET_PROPERTY:PkgConfig::RTLSDR,INTERFACE_INCLUDE_DIRECTORIES>
    INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
