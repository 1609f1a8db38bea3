# Windows console programs, cross-built by Debian's MinGW-w64 and run under
# Wine. Included by a toolchain file that sets QUINE_MINGW_TRIPLE, the
# compiler's prefix (i686-w64-mingw32).
#
# QUINE_WINEARCH (a cache variable, set by each preset) names the kind of
# Windows the programs are tested on, never left to the installed Wine:
#   win64  a 64-bit prefix: 64-bit Windows, where a 32-bit program runs
#          under WoW64, as on nearly every Windows machine today
#   win32  a 32-bit prefix: 32-bit Windows
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${QUINE_MINGW_TRIPLE}")

# The win32 thread model, named: the plain names are Debian alternatives that
# may point at the posix one, which links another runtime into the program.
set(CMAKE_C_COMPILER ${QUINE_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QUINE_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QUINE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUINE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(NOT QUINE_WINEARCH)
  set(QUINE_WINEARCH win64)
endif()
if(NOT QUINE_WINEARCH MATCHES "^win(32|64)$")
  message(FATAL_ERROR "QUINE_WINEARCH is win32 or win64, not ${QUINE_WINEARCH}")
endif()
if(QUINE_WINEARCH STREQUAL "win32" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  message(FATAL_ERROR "A 64-bit program does not run in a 32-bit Wine prefix (QUINE_WINEARCH=win32)")
endif()
set(QUINE_WINEARCH ${QUINE_WINEARCH} CACHE STRING "The kind of Wine prefix the programs run in: win32 or win64")

# Wine gets a prefix of its own inside the build tree, of the kind named,
# so that building and testing never touch the user's own Wine set-up, and
# stays quiet. Two things of Wine 10 (Debian 13) kept out: its Wayland
# driver, which it tries as a prefix's server starts and which, outside a
# desktop session (no XDG_RUNTIME_DIR), says so on standard error, where X
# is what the tests use; and TMPDIR, with which it dies at start ("free():
# invalid pointer"). The program reads neither.
find_program(QUINE_WINE NAMES wine)
if(QUINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env -u TMPDIR WINEDEBUG=-all WINEDLLOVERRIDES=winewayland.drv=d WINEARCH=${QUINE_WINEARCH}
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-${QUINE_WINEARCH} ${QUINE_WINE})
endif()
