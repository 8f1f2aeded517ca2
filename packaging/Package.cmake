# One Debian package, korvel: the console, the simulator and the command line share their
# version and are installed together by those who service terminals, so a split would only add
# dependencies between packages without letting anyone install less that is worth saving.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${KORVEL_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "The korvel developers")
set(CPACK_PACKAGE_CONTACT ${KORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service console for Korvel contactless-card terminals")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A bench and service console for Korvel contactless-card terminals on an RS-232\n\
line or an RS-485 bus: one button per device command, replies checked and shown\n\
in coloured fields, online monitoring, a bus address search and access to the\n\
memory of the card at the antenna. Also korvel, the command line;\n\
korvel-gateway, a service that polls the buses, stores every record and\n\
publishes it over MQTT; and korvel-sim, a terminal simulator on a\n\
pseudo-terminal, for demonstrations and tests without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${KORVEL_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KORVEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugins and the gateway's SQLite driver are loaded at run time, so
# dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
if(TARGET korvel-gateway)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The gateway's config is the operator's once installed; postinst makes its system user, prerm
# stops and disables the service on removal, postrm removes its state on purge.
if(TARGET korvel-gateway)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/systemd/conffiles
                                         ${CMAKE_CURRENT_SOURCE_DIR}/systemd/postinst
                                         ${CMAKE_CURRENT_SOURCE_DIR}/systemd/prerm
                                         ${CMAKE_CURRENT_SOURCE_DIR}/systemd/postrm)
endif()
# Folders 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
