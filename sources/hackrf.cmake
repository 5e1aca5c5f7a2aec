# HackRF source (openradio), built when libhackrf is found. Only the library's
# headers are used here: skyloom links the real library, the tests link our
# double.
skyloom_device_library(HACKRF libhackrf)
if(SKYLOOM_HAVE_HACKRF)
  add_library(openradio OBJECT ${CMAKE_CURRENT_LIST_DIR}/sdr_hackrf.cpp)
  target_link_libraries(openradio PUBLIC skyloom_headers)
  target_include_directories(openradio
    PRIVATE $<TARGET_PROPERTY:PkgConfig::HACKRF,INTERFACE_INCLUDE_DIRECTORIES>
    INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
