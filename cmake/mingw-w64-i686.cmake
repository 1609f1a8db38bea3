# 32-bit Windows console programs, cross-built by Debian's MinGW-w64
# (g++-mingw-w64-i686) and run under Wine (wine, wine32:i386).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(triple i686-w64-mingw32)
# The win32 thread model, named: the plain names are Debian alternatives that
# may point at the posix one, which links another runtime into quine.exe.
set(CMAKE_C_COMPILER ${triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${triple}-g++-win32)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Wine gets a prefix of its own inside the build tree, so that building and
# testing never touch the user's own Wine set-up, and stays quiet.
find_program(QUINE_WINE NAMES wine)
if(QUINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${QUINE_WINE})
endif()
