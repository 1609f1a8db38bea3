# 32-bit x86 Linux, built by the host's GCC or Clang with its multilib
# support (Debian: g++-multilib). Same system, other word size: not a cross
# build, so the programs run directly.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
