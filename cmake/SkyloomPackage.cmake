# The Debian package (cpack -G DEB in the build folder): everything
# `cmake --install` puts under /usr and /etc, with the dependencies on the
# device libraries that dpkg-shlibdeps finds in the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skyloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1090 MHz Mode S and Mode A/C receiver")
set(CPACK_PACKAGE_DESCRIPTION
    "skyloom decodes Mode S (with ADS-B) and Mode A/C replies from RTL-SDR, bladeRF, HackRF, LimeSDR and SoapySDR radios or from recordings, and serves them over the network. It comes with a systemd unit and its own system user.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "skyloom maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer script's fallback when systemd-sysusers is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm ${PROJECT_SOURCE_DIR}/dist/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The install scripts see the real prefix (/usr) and stage under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
