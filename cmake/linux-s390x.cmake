# IBM Z Linux, 64-bit and big-endian (Debian: g++-s390x-linux-gnu,
# qemu-user-static): where a program that assumed a byte order would show it.
set(QUINE_TRIPLE s390x-linux-gnu)
set(QUINE_QEMU_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
