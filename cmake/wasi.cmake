# WebAssembly with WASI (preview 1), built by Debian's Clang 16 against its
# wasi-libc and wasm32 libc++ (clang-16, lld-16, llvm-16, wasi-libc,
# libc++-16-dev-wasm32, libc++abi-16-dev-wasm32, libclang-rt-16-dev-wasm32)
# and run under Node's WASI by cmake/wasi-run.mjs, the way the Windows build
# runs under Wine.
#
# Clang's own sysroot for this target is /usr already: the headers in
# /usr/include/wasm32-wasi, the libraries in /usr/lib/wasm32-wasi. Naming it
# with --sysroot=/usr would put the host's C headers before wasi-libc's.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# LLVM's tools read WebAssembly objects; GNU binutils' do not (llvm-16).
find_program(CMAKE_NM llvm-nm-16)
find_program(CMAKE_OBJDUMP llvm-objdump-16)
find_program(CMAKE_STRIP llvm-strip-16)
find_program(CMAKE_AR llvm-ar-16)
find_program(CMAKE_RANLIB llvm-ranlib-16)
# Programs end in .wasm (Platform/WASI.cmake here).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

# wasi-libc's libc++ is built without exceptions: with them the link needs
# __cxa_allocate_exception, which nothing provides.
#
# Its headers are named here, first: Clang 16's WASI driver puts them
# (/usr/include/wasm32-wasi/c++/v1, from libc++-16-dev-wasm32) on the path
# only where the host's own libc++ has a /usr/include/c++/v1 (Debian's
# libc++-14-dev), so a machine without that one, a fresh Debian 12 chroot,
# would find no <iostream>. Named, they come first wherever the build runs,
# and every header is read from them.
set(QUINE_WASI_LIBCXX_HEADERS /usr/include/wasm32-wasi/c++/v1)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -isystem ${QUINE_WASI_LIBCXX_HEADERS}")
# No hardening flags (QUINE_HARDEN): wasm-ld knows no RELRO or BIND_NOW,
# wasi-libc has no stack protector to link, and a module has no loader
# layout to harden: its return addresses are on a stack outside its memory.
set(QUINE_HARDEN OFF CACHE BOOL "Build the program hardened as its platform checks (nothing to harden for WASI)")
# Release modules carry no names section or debug data (quine_program passes
# -s, which wasm-ld takes as --strip-all).

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A module is no program the compiler checks can run here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Node 18 or later has node:wasi with preview 1; without Node, the build
# still makes the module, and the suite is not registered (tests/CMakeLists.txt).
find_program(QUINE_NODE NAMES node nodejs)
if(QUINE_NODE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUINE_NODE} ${CMAKE_CURRENT_LIST_DIR}/wasi-run.mjs)
endif()
