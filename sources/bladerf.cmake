# bladeRF source (fpgaradio): built when libbladeRF is found. Only the
# library's headers are used here; skyloom links the real library and the
# tests link our double of it.
skyloom_device_library(BLADERF libbladeRF)
if(SKYLOOM_HAVE_BLADERF)
  add_library(fpgaradio OBJECT ${CMAKE_CURRENT_LIST_DIR}/sdr_bladerf.cpp)
  target_link_libraries(fpgaradio PUBLIC skyloom_headers)
  target_include_directories(fpgaradio PRIVATE $<TARGET_PROPERTY:PkgConfig::BLADERF,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
