# Linux desktop integration (menu entry, icons, AppStream metadata, manual
# pages, bash completion) and the Debian package that CPack makes from the
# installed tree: cpack -G DEB in a release build, or scripts/package-deb.
# Included from the root CMakeLists.txt; other package formats keep their
# settings in files of their own.
if(NOT UNIX OR APPLE)
  return()
endif()

include(GNUInstallDirs)

# The AppStream component id; the desktop entry keeps its short name.
set(FATHOMLY_APPSTREAM_ID org.fathomly.Fathomly)
set(fathomly_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(fathomly_generated ${CMAKE_BINARY_DIR}/packaging)

# Icons: the menu sizes are rendered from the vector logo at build time with
# ffmpeg's SVG decoder, so no rendered artwork is kept in the sources.
find_program(FATHOMLY_FFMPEG_FOR_ICONS ffmpeg REQUIRED)
find_program(FATHOMLY_GZIP gzip REQUIRED)
set(fathomly_icon_outputs)
foreach(size 48 128 256)
  set(icon ${fathomly_generated}/icons/${size}/fathomly.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fathomly_generated}/icons/${size}
    COMMAND ${FATHOMLY_FFMPEG_FOR_ICONS} -hide_banner -loglevel error -y -i ${CMAKE_SOURCE_DIR}/assets/logo.svg
            -vf scale=${size}:${size}:flags=lanczos -frames:v 1 -update 1 ${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/logo.svg
    COMMENT "Rendering the ${size} x ${size} menu icon"
    VERBATIM)
  list(APPEND fathomly_icon_outputs ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/logo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME fathomly.svg)

# Manual pages and the package's changelog are installed compressed, as
# Debian does; -n keeps the archives free of time stamps.
set(fathomly_compressed_outputs)
foreach(page fathomly fathomly-cli)
  set(out ${fathomly_generated}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fathomly_generated}/man
    COMMAND ${FATHOMLY_GZIP} -9n -c ${fathomly_packaging}/man/${page}.1 > ${out}
    DEPENDS ${fathomly_packaging}/man/${page}.1
    COMMENT "Compressing the manual page ${page}(1)")
  list(APPEND fathomly_compressed_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(fathomly_changelog ${fathomly_generated}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${fathomly_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fathomly_generated}/doc
  COMMAND ${FATHOMLY_GZIP} -9n -c ${fathomly_packaging}/changelog > ${fathomly_changelog}
  DEPENDS ${fathomly_packaging}/changelog
  COMMENT "Compressing the package changelog")
list(APPEND fathomly_compressed_outputs ${fathomly_changelog})

add_custom_target(fathomly_desktop_files ALL DEPENDS ${fathomly_icon_outputs} ${fathomly_compressed_outputs})

install(FILES ${fathomly_packaging}/fathomly.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${fathomly_packaging}/fathomly.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${FATHOMLY_APPSTREAM_ID}.metainfo.xml)
install(FILES ${fathomly_packaging}/completion/fathomly-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${fathomly_changelog} ${fathomly_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fathomly)

# ------------------------------------------------------------ Debian package
# Version numbers without a Debian revision make a native package:
# fathomly_<version>_amd64.deb.
set(CPACK_DEBIAN_PACKAGE_NAME fathomly)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Fathomly maintainers <maintainers@users.noreply.c-seed-ff47eab2.example>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "color-corrected copies of underwater photos and videos
Fathomly lists the photos, RAW photos and videos of a folder, shows each
file's original and corrected colors side by side, and saves corrected
copies into a new folder beside the sources. Source files are never
modified. The fathomly-cli command does the same work from a terminal.")
# Shared libraries found by dpkg-shlibdeps, plus what is loaded at run time:
# the ffmpeg program encodes videos, Qt's platform plugins show the window
# (offscreen for the self-test) and its SVG plugin draws the check mark.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# ------------------------------------------------------------ tests
# The pages, completion and metadata are checked against the built programs.
if(FATHOMLY_TESTS)
  set(fathomly_packaging_tests ${CMAKE_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging.manual_pages
           COMMAND bash ${fathomly_packaging_tests}/manual_pages_test.sh $<TARGET_FILE:fathomly-cli>
                   ${fathomly_packaging}/man)
  add_test(NAME packaging.completion
           COMMAND bash ${fathomly_packaging_tests}/completion_test.sh ${fathomly_packaging}/completion/fathomly-cli)
  add_test(NAME packaging.metadata COMMAND bash ${fathomly_packaging_tests}/metadata_test.sh ${CMAKE_SOURCE_DIR}
                                           $<TARGET_FILE:fathomly-cli>)
endif()
