# What `cmake --install` puts where (GNUInstallDirs; the Debian package
# installs under /usr):
#   lib/zuvavir-admin/                     the program and the folder of its page
#                                           extension, which it checks at start-up
#   bin/zuvavir-admin                      a link to the program
#   share/applications/, share/metainfo/   the desktop entry and the AppStream data
#   share/icons/hicolor/                   the icon at 16 to 256 pixels and as the drawing
#   share/man/man1/zuvavir-admin.1         the manual page
# No test program, benchmark or page source is installed.
include(GNUInstallDirs)

set(APP_ID com.corvix.zuvavir-admin)
set(APP_PACKAGING ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
# Debian's place for a program's own files (under libexec, dh_fixperms would
# make every file executable, the page extension's library too).
set(ZUVAVIR_INSTALL_PROGRAM_DIR lib/zuvavir-admin CACHE STRING
    "Folder of the program and its page extension, under the install prefix")
set(APP_PROGRAM_DIR ${ZUVAVIR_INSTALL_PROGRAM_DIR})

install(TARGETS zuvavir-admin RUNTIME DESTINATION ${APP_PROGRAM_DIR})
install(TARGETS zuvavir-admin-page LIBRARY DESTINATION ${APP_PROGRAM_DIR}/zuvavir-admin-page
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The program finds its extension beside the file the link leads to
# (/proc/self/exe), so the link may live anywhere.
file(RELATIVE_PATH APP_LINK_TARGET ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${APP_PROGRAM_DIR}/zuvavir-admin)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
  file(CREATE_LINK \"${APP_LINK_TARGET}\" \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/zuvavir-admin\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/zuvavir-admin -> ${APP_LINK_TARGET}\")")

install(FILES ${APP_PACKAGING}/${APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${APP_PACKAGING}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${APP_PACKAGING}/zuvavir-admin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The theme's sizes, each rendered from the drawing as the bundle icons are.
set(APP_THEME_ICONS "")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hicolor)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/hicolor/${size}x${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${ZUVAVIR_RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
            ${APP_ICONS}/icon.svg
    DEPENDS ${APP_ICONS}/icon.svg
    VERBATIM)
  list(APPEND APP_THEME_ICONS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${APP_ID}.png)
endforeach()
add_custom_target(theme_icons ALL DEPENDS ${APP_THEME_ICONS})
install(FILES ${APP_ICONS}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${APP_ID}.svg)
