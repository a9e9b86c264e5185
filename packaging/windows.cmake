# The Windows installer: the program and fathomly-cli with every DLL they load, the Qt plugins,
# the assets and ffmpeg.exe, in one NSIS installer with a Start-menu shortcut and an uninstaller.
# The install tree keeps the Linux layout (bin/ and share/fathomly/assets), which the program
# finds beside itself; ffmpeg.exe sits beside the program, where the video exporter looks first.
#
# FATHOMLY_WINDOWS_PREFIX is the dependency cache made by scripts/windows-deps.

set(FATHOMLY_WINDOWS_PREFIX "$ENV{FATHOMLY_WINDOWS_PREFIX}"
    CACHE PATH "Folder of the Windows dependencies (scripts/windows-deps --prefix)")
if(NOT IS_DIRECTORY "${FATHOMLY_WINDOWS_PREFIX}/bin")
  message(FATAL_ERROR "FATHOMLY_WINDOWS_PREFIX does not name the Windows dependency cache "
                      "(scripts/windows-deps --prefix).")
endif()

install(PROGRAMS ${FATHOMLY_WINDOWS_PREFIX}/bin/ffmpeg.exe DESTINATION bin)

# Qt plugins the program loads at run time, beside the program where Qt looks for them.
# The offscreen platform lets the self-test run without a desktop.
foreach(plugin platforms/qwindows platforms/qoffscreen styles/qwindowsvistastyle imageformats/qsvg
               imageformats/qico imageformats/qjpeg imageformats/qgif iconengines/qsvgicon)
  get_filename_component(plugin_dir ${plugin} DIRECTORY)
  install(FILES ${FATHOMLY_WINDOWS_PREFIX}/plugins/${plugin}.dll DESTINATION bin/${plugin_dir})
endforeach()

# Every DLL the installed programs and plugins load that is not part of Windows: followed from
# the import tables, found among the dependencies and the MinGW runtime. A name found in none of
# those folders is a system DLL.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE stdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE winpthread_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(stdcxx_dir "${stdcxx_dll}" DIRECTORY)
get_filename_component(winpthread_dir "${winpthread_dll}" DIRECTORY)
find_program(FATHOMLY_OBJDUMP NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump objdump REQUIRED)
install(CODE "
  set(dll_dirs \"${FATHOMLY_WINDOWS_PREFIX}/bin;${stdcxx_dir};${winpthread_dir}\")
  set(objdump \"${FATHOMLY_OBJDUMP}\")
")
install(CODE [[
  set(bin "${CMAKE_INSTALL_PREFIX}/bin")
  file(GLOB_RECURSE pending "${bin}/*.exe" "${bin}/*.dll")
  set(seen "")
  while(pending)
    list(POP_FRONT pending file)
    execute_process(COMMAND ${objdump} -p ${file} OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${imports}")
    foreach(entry ${names})
      string(REPLACE "DLL Name: " "" name "${entry}")
      list(FIND seen "${name}" known)
      if(known GREATER -1)
        continue()
      endif()
      list(APPEND seen ${name})
      foreach(dir ${dll_dirs})
        if(EXISTS "${dir}/${name}")
          file(INSTALL "${dir}/${name}" DESTINATION "${bin}")
          list(APPEND pending "${bin}/${name}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
]])

set(CPACK_GENERATOR NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME Fathomly)
set(CPACK_PACKAGE_VENDOR Fathomly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Color-corrected copies of underwater photos and videos")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Fathomly)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Fathomly)
set(CPACK_PACKAGE_FILE_NAME "Fathomly-${PROJECT_VERSION}-win64")
set(CPACK_NSIS_PACKAGE_NAME Fathomly)
set(CPACK_NSIS_DISPLAY_NAME Fathomly)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${CMAKE_SOURCE_DIR}/assets/brinvale.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_SOURCE_DIR}/assets/brinvale.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\fathomly.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit, Unicode installer (names outside the ANSI code page install as they are).
set(CPACK_NSIS_DEFINES "Target amd64-unicode
  !include \"${CMAKE_SOURCE_DIR}/packaging/windows/app_user_model_id.nsh\"")
# The Start-menu shortcut carries the application id the program sets for itself.
file(STRINGS ${CMAKE_SOURCE_DIR}/branding/branding.h app_id_line REGEX "WINDOWS_APP_ID = \"")
string(REGEX REPLACE ".*WINDOWS_APP_ID = \"([^\"]+)\".*" "\\1" FATHOMLY_WINDOWS_APP_ID "${app_id_line}")
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Fathomly.lnk\" \"$INSTDIR\\bin\\fathomly.exe\"
  !insertmacro FATHOMLY_SET_SHORTCUT_APP_ID \"$SMPROGRAMS\\$STARTMENU_FOLDER\\Fathomly.lnk\" \"${FATHOMLY_WINDOWS_APP_ID}\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\Fathomly.lnk\"")
include(CPack)
