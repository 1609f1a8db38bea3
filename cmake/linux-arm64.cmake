# 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu, qemu-user-static).
set(QUINE_TRIPLE aarch64-linux-gnu)
set(QUINE_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
