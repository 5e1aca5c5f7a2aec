# One switch per device library: AUTO builds the source when pkg-config finds
# the library, ON fails the configure when it is missing, OFF leaves it out.
#
#   skyloom_device_library(RTLSDR librtlsdr)
# defines SKYLOOM_WITH_RTLSDR (cache) and, when enabled, SKYLOOM_HAVE_RTLSDR
# and the imported target PkgConfig::RTLSDR.
function(skyloom_device_library name module)
  set(SKYLOOM_WITH_${name} AUTO CACHE STRING "Build the ${module} source (AUTO|ON|OFF)")
  set_property(CACHE SKYLOOM_WITH_${name} PROPERTY STRINGS AUTO ON OFF)
  set(have OFF)
  if(NOT SKYLOOM_WITH_${name} STREQUAL "OFF" AND PKG_CONFIG_FOUND)
    pkg_check_modules(${name} IMPORTED_TARGET GLOBAL ${module})
    if(${name}_FOUND)
      set(have ON)
    endif()
  endif()
  if(SKYLOOM_WITH_${name} STREQUAL "ON" AND NOT have)
    message(FATAL_ERROR "SKYLOOM_WITH_${name}=ON but ${module} was not found by pkg-config")
  endif()
  set(SKYLOOM_HAVE_${name} ${have} PARENT_SCOPE)
  message(STATUS "skyloom: ${module} source: ${have}")
endfunction()
