# What `cmake --install` puts where, and the Debian package CPack makes of it (see docs/DEPLOYING.md).
#
# The program reads config.ini and splash.png beside its executable, so it lives in a folder of its
# own with links there pointing at the deployer's copies in /etc/vellumark, and /usr/bin links to it.
# The /etc paths are absolute whatever the prefix: stage with DESTDIR, or build the package.

option(VELLUMARK_AUTOSTART "Install an entry in /etc/xdg/autostart that starts Vellumark at login" ON)

set(VellumarkProgramDir lib/vellumark)
set(VellumarkConfigDir /etc/vellumark)
set(VellumarkAutostartDir /etc/xdg/autostart)
set(VellumarkLinks ${CMAKE_CURRENT_BINARY_DIR}/install-links)

# Both link only the system's libraries: no search path of their own (Qt's project setup adds one).
set_target_properties(vellumark vellumark-notify PROPERTIES INSTALL_RPATH "")
install(TARGETS vellumark RUNTIME DESTINATION ${VellumarkProgramDir})
install(TARGETS vellumark-notify RUNTIME DESTINATION bin)

# Links made in the build tree and installed as links; the one in bin is relative so any prefix works.
file(MAKE_DIRECTORY ${VellumarkLinks}/bin ${VellumarkLinks}/program)
file(CREATE_LINK ../${VellumarkProgramDir}/vellumark ${VellumarkLinks}/bin/vellumark SYMBOLIC)
foreach(file config.ini splash.png)
  file(CREATE_LINK ${VellumarkConfigDir}/${file} ${VellumarkLinks}/program/${file} SYMBOLIC)
endforeach()
install(FILES ${VellumarkLinks}/bin/vellumark DESTINATION bin)
install(FILES ${VellumarkLinks}/program/config.ini ${VellumarkLinks}/program/splash.png
        DESTINATION ${VellumarkProgramDir})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/config.ini ${CMAKE_SOURCE_DIR}/app/resources/splash.png
        DESTINATION ${VellumarkConfigDir})
set(VellumarkConffiles ${VellumarkConfigDir}/config.ini ${VellumarkConfigDir}/splash.png)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/vellumark.desktop DESTINATION share/applications)
if(VELLUMARK_AUTOSTART)
  # The same entry: at login it starts what the menu starts.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vellumark.desktop DESTINATION ${VellumarkAutostartDir})
  list(APPEND VellumarkConffiles ${VellumarkAutostartDir}/vellumark.desktop)
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/vellumark.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/vellumark-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vellumark.png)
endforeach()

# Documentation is installed compressed as Debian asks: gzip -9, without the file's name or time.
function(vellumark_gzip aSource aTarget)
  add_custom_command(OUTPUT ${aTarget} COMMAND gzip -9nc ${aSource} > ${aTarget} DEPENDS ${aSource})
endfunction()

set(VellumarkMan ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${VellumarkMan})
foreach(page vellumark.1 vellumark-notify.1)
  vellumark_gzip(${CMAKE_CURRENT_LIST_DIR}/man/${page} ${VellumarkMan}/${page}.gz)
  list(APPEND VellumarkManPages ${VellumarkMan}/${page}.gz)
endforeach()
add_custom_target(vellumark_man_pages ALL DEPENDS ${VellumarkManPages})
install(FILES ${VellumarkManPages} DESTINATION share/man/man1)

# --- the Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumark)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_CONTACT "Korvane desktop team <desktop@korvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop notice client for the Korvane web service")
# CPack puts the summary on the first line and indents each line of the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vellumark shows the company's site for one customer in an embedded browser
and shows each notice pushed to it over MQTT 3.1 in a small popup. The
customer's values are read from /etc/vellumark/config.ini.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELLUMARK_ABOUT_SITE}")
# The Qt libraries from the program's own links (dpkg-shlibdeps); what it loads at run time by name
# besides: the window system plugin, the engine's software GL, Qt's Chinese texts, a CJK font, and
# xdg-open for the links that open in the default browser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libgl1-mesa-dri, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")

string(TIMESTAMP VellumarkChangelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VellumarkDebian ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${VellumarkDebian}/changelog @ONLY)
list(JOIN VellumarkConffiles "\n" VellumarkConffilesText)
file(WRITE ${VellumarkDebian}/conffiles "${VellumarkConffilesText}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VellumarkDebian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's documentation files: the copyright, and the changelog.
vellumark_gzip(${VellumarkDebian}/changelog ${VellumarkDebian}/changelog.gz)
add_custom_target(vellumark_debian_changelog ALL DEPENDS ${VellumarkDebian}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${VellumarkDebian}/changelog.gz
        DESTINATION share/doc/vellumark)

include(CPack)
