# 32-bit x86 Linux, built by Debian's cross compiler for it
# (g++-i686-linux-gnu). An x86-64 kernel runs these programs directly, so
# CMake is not told of another system: no emulator, and the programs built
# for tests run as they are.
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
