# 64-bit Windows console programs, cross-built by Debian's MinGW-w64
# (g++-mingw-w64-x86-64) and run under Wine (wine64), in a 64-bit prefix.
set(QUINE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
