# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads flavour).
# Used by the project's Windows build and by scripts/windows-deps for every dependency.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the dependency cache
# (CMAKE_PREFIX_PATH / CMAKE_INSTALL_PREFIX); programs come from the build machine.
# Set FATHOMLY_WINDOWS_PREFIX (in the environment, so try_compile sees it too) to the
# dependency cache; it joins the search roots, and its pkg-config files are the only ones seen.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
if(DEFINED ENV{FATHOMLY_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{FATHOMLY_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH $ENV{FATHOMLY_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} $ENV{FATHOMLY_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
