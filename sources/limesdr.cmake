# LimeSDR source (wideradio): built when LimeSuite is found. Only the
# library's headers are used here; skyloom links the real library and the
# tests link our double of it.
skyloom_device_library(LIMESDR LimeSuite)
if(SKYLOOM_HAVE_LIMESDR)
  add_library(wideradio OBJECT ${CMAKE_CURRENT_LIST_DIR}/sdr_limesdr.cpp)
  target_link_libraries(wideradio PUBLIC skyloom_headers)
  target_include_directories(wideradio PRIVATE $<TARGET_PROPERTY:PkgConfig::LIMESDR,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
