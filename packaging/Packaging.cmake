# Lumvo as an installed desktop application: install rules (relative to the install prefix) and
# the Debian package that `make package` builds with CPack.
#
#   bin/lumvo
#   share/applications/lumvo.desktop
#   share/icons/hicolor/scalable/apps/lumvo.svg
#   share/icons/hicolor/NxN/apps/lumvo.png        N = 16, 32, 48, 128, 256, rendered from the SVG
#   share/man/man1/lumvo.1.gz
#
# The 256 px icon is also compiled into the executable as :/lumvo/icon.png, the window's icon.

include(GNUInstallDirs)

set(LUMVO_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LUMVO_PACKAGING_BINARY_DIR ${CMAKE_BINARY_DIR}/packaging)
set(LUMVO_ICON_SIZES 16 32 48 128 256)

find_program(LUMVO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(LUMVO_GZIP gzip REQUIRED)

# The icon in every size, rendered at build time.
set(_lumvo_icon_svg ${LUMVO_PACKAGING_DIR}/lumvo.svg)
set(_lumvo_icon_pngs "")
foreach(size IN LISTS LUMVO_ICON_SIZES)
  set(_dir ${LUMVO_PACKAGING_BINARY_DIR}/icons/${size}x${size})
  add_custom_command(OUTPUT ${_dir}/lumvo.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${LUMVO_RSVG_CONVERT} --width=${size} --height=${size} --output=${_dir}/lumvo.png
            ${_lumvo_icon_svg}
    DEPENDS ${_lumvo_icon_svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND _lumvo_icon_pngs ${_dir}/lumvo.png)
  install(FILES ${_dir}/lumvo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(lumvo_icons ALL DEPENDS ${_lumvo_icon_pngs})

# The window's icon. lumvo waits for lumvo_icons so that the PNG is rendered by one target only.
set(_lumvo_window_icon ${LUMVO_PACKAGING_BINARY_DIR}/icons/256x256/lumvo.png)
set_source_files_properties(${_lumvo_window_icon} PROPERTIES QT_RESOURCE_ALIAS icon.png)
qt_add_resources(lumvo lumvo_icon PREFIX /lumvo FILES ${_lumvo_window_icon})
add_dependencies(lumvo lumvo_icons)

# The manual page, with the project's version, compressed as Debian ships manual pages.
configure_file(${LUMVO_PACKAGING_DIR}/lumvo.1 ${LUMVO_PACKAGING_BINARY_DIR}/man/lumvo.1 @ONLY)
add_custom_command(OUTPUT ${LUMVO_PACKAGING_BINARY_DIR}/man/lumvo.1.gz
  COMMAND ${LUMVO_GZIP} -9 --no-name --keep --force lumvo.1
  WORKING_DIRECTORY ${LUMVO_PACKAGING_BINARY_DIR}/man
  DEPENDS ${LUMVO_PACKAGING_BINARY_DIR}/man/lumvo.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(lumvo_manpage ALL DEPENDS ${LUMVO_PACKAGING_BINARY_DIR}/man/lumvo.1.gz)

install(TARGETS lumvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${LUMVO_PACKAGING_DIR}/lumvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_lumvo_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${LUMVO_PACKAGING_BINARY_DIR}/man/lumvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: lumvo_VERSION_ARCH.deb, Depends computed by dpkg-shlibdeps. Qt's Wayland
# plugin is recommended: on a Wayland session the window then opens natively (drawn at the
# output's scale, crisp on a HiDPI screen); without it Qt opens it through XWayland.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumvo developers")
set(CPACK_PACKAGE_CONTACT "Lumvo developers <maintainers@users.noreply.c-seed-562e62af.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video player for reviewing clips frame by frame")
set(CPACK_PACKAGE_DESCRIPTION [[
Lumvo plays one clip at a time in one window, with sound and picture in step,
dropping late frames. It steps backward and forward by a typed number of
frames, seeks with a slider, marks in and out points, shows every position as
timecode (HH:MM:SS:FF) and scales the picture from 25% to 400%, or keeps its
proportions while the window is resized. It reads the formats that FFmpeg
reads.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
