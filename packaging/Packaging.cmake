# What `cmake --install` puts where.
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
