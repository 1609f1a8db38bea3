# Linux on another processor, cross-built by Debian's GCC for it and run
# under qemu's user-mode emulator, the way the Windows build runs under Wine.
# Included by a toolchain file that sets:
#   QUINE_TRIPLE    the compiler's prefix (aarch64-linux-gnu)
#   QUINE_QEMU_CPU  the emulator's name for the processor (aarch64)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${QUINE_TRIPLE}")

set(CMAKE_C_COMPILER ${QUINE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUINE_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUINE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The programs are static, so qemu needs no sysroot to load them.
find_program(QUINE_QEMU NAMES qemu-${QUINE_QEMU_CPU}-static qemu-${QUINE_QEMU_CPU})
if(QUINE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUINE_QEMU})
endif()
