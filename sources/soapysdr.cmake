# SoapySDR source (bridgeradio): built when SoapySDR is found. Only the
# library's headers are used here; skyloom links the real library, and the
# tests drive it through SoapySDR with a test device module of our own.
skyloom_device_library(SOAPYSDR SoapySDR)
if(SKYLOOM_HAVE_SOAPYSDR)
  add_library(bridgeradio OBJECT ${CMAKE_CURRENT_LIST_DIR}/sdr_soapy.cpp)
  target_link_libraries(bridgeradio PUBLIC skyloom_headers)
  target_include_directories(bridgeradio PRIVATE $<TARGET_PROPERTY:PkgConfig::SOAPYSDR,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
