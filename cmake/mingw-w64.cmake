# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread
# works through winpthreads). The third-party libraries come from build/windows-deps,
# which scripts/windows-deps fills; zlib from Debian's mingw package.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TWSUPPORT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TWSUPPORT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TWSUPPORT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TWSUPPORT_MINGW_TRIPLET}-windres)

get_filename_component(TWSUPPORT_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${TWSUPPORT_WINDOWS_DEPS} /usr/${TWSUPPORT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows libraries' files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TWSUPPORT_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TWSUPPORT_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything links static, so that nothing but Windows' own DLLs ships beside twsupport.dll.
set(ZLIB_USE_STATIC_LIBS ON)
