# 32-bit Windows console programs, cross-built by Debian's MinGW-w64
# (g++-mingw-w64-i686) and run under Wine (wine, wine32:i386, and wine64
# for a 64-bit prefix).
set(QUINE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
