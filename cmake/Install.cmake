# What `cmake --install` puts under the prefix (/usr/local unless told), and
# the Debian package `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)

install(TARGETS qelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The binary finds its readme in <prefix>/share/qelvo.
install(FILES ${CMAKE_SOURCE_DIR}/readme.Qelvo.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/qelvo)
install(FILES ${CMAKE_SOURCE_DIR}/data/qelvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/org.qelvo.Qelvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/data/qelvo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 64 128)
  install(FILES ${CMAKE_SOURCE_DIR}/data/qelvo-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME qelvo.png)
endforeach()

set(CPACK_PACKAGE_NAME qelvo)
set(CPACK_PACKAGE_VENDOR "Qelvo")
set(CPACK_PACKAGE_CONTACT "Qelvo developers <qelvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphical IRC client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qelvo.invalid")
# The shared libraries the binary links (Qt, OpenSSL, libsecret ...) become
# the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
