# The MinGW-w64 cross build of the toolchain files mingw-i686.cmake and mingw-x86_64.cmake, for the
# target that CMAKE_SYSTEM_PROCESSOR names: the DLL (or the static library) and the test programs,
# which run under Wine through cmake/wine-run.sh. Everything is linked statically but the Windows
# system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(ZANVO_MINGW_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

# The POSIX thread model gives the test programs std::thread; it is linked in statically.
set(CMAKE_C_COMPILER ${ZANVO_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZANVO_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZANVO_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZANVO_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
