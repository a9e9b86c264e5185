# The macOS application bundle and its disk image (cpack -G DragNDrop).
#
#   Fathomly.app/Contents/MacOS/Fathomly      the program (and fathomly-cli)
#   Fathomly.app/Contents/MacOS/ffmpeg        when FATHOMLY_MACOS_FFMPEG names one to ship
#   Fathomly.app/Contents/Resources/assets    check.svg, logo.png, brinvale.ico
#   Fathomly.app/Contents/Resources/fathomly.icns
#
# The program finds its assets in Contents/Resources and an ffmpeg beside itself; without one
# there it looks on the search path, then in /opt/homebrew/bin and /usr/local/bin. The Qt
# frameworks are copied in by macdeployqt (run on the installed bundle before packaging).
set(FATHOMLY_MACOS_FFMPEG "" CACHE FILEPATH "An ffmpeg program to ship inside the bundle (optional)")

set_target_properties(fathomly PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME Fathomly
  MACOSX_BUNDLE_BUNDLE_NAME Fathomly
  MACOSX_BUNDLE_GUI_IDENTIFIER app.fathomly.desktop
  MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
  MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
  MACOSX_BUNDLE_ICON_FILE fathomly.icns)

# The icon, made from the logo by the system's image tool.
set(icon ${CMAKE_BINARY_DIR}/fathomly.icns)
add_custom_command(OUTPUT ${icon}
  COMMAND sips -s format icns ${CMAKE_SOURCE_DIR}/assets/logo.png --out ${icon}
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/logo.png VERBATIM)
set_source_files_properties(${icon} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
target_sources(fathomly PRIVATE ${icon})

file(GLOB bundle_assets ${CMAKE_SOURCE_DIR}/assets/*.svg ${CMAKE_SOURCE_DIR}/assets/*.png
     ${CMAKE_SOURCE_DIR}/assets/*.ico)
set_source_files_properties(${bundle_assets} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/assets)
target_sources(fathomly PRIVATE ${bundle_assets})

if(FATHOMLY_MACOS_FFMPEG)
  set_source_files_properties(${FATHOMLY_MACOS_FFMPEG} PROPERTIES MACOSX_PACKAGE_LOCATION MacOS)
  target_sources(fathomly PRIVATE ${FATHOMLY_MACOS_FFMPEG})
endif()

# fathomly-cli goes into the bundle beside the program, so that it finds the same ffmpeg.
install(TARGETS fathomly-cli RUNTIME DESTINATION Fathomly.app/Contents/MacOS)

set(CPACK_GENERATOR DragNDrop)
set(CPACK_PACKAGE_NAME Fathomly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DMG_VOLUME_NAME Fathomly)
set(CPACK_PACKAGE_FILE_NAME Fathomly-${PROJECT_VERSION})
include(CPack)
