# WebAssembly with WASI (preview 1), built by Debian's Clang 19 against its
# wasi-libc and wasm32 libc++ (clang-19, lld-19, llvm-19, wasi-libc,
# libc++-19-dev-wasm32, libc++abi-19-dev-wasm32, libclang-rt-19-dev-wasm32:
# the same set on Debian 12 and Debian 13) and run under Node's WASI by
# cmake/wasi-run.mjs, the way the Windows build runs under Wine.
#
# Clang's own sysroot for this target is /usr already: the headers in
# /usr/include/wasm32-wasi, the libraries in /usr/lib/wasm32-wasi. Naming it
# with --sysroot=/usr would put the host's C headers before wasi-libc's.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

# The one LLVM this build uses, its compiler, tools and C++ library alike.
set(QUINE_WASI_LLVM 19)
set(QUINE_WASI_LLVM_ROOT /usr/lib/llvm-${QUINE_WASI_LLVM})

set(CMAKE_C_COMPILER clang-${QUINE_WASI_LLVM})
set(CMAKE_CXX_COMPILER clang++-${QUINE_WASI_LLVM})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# LLVM's tools read WebAssembly objects; GNU binutils' do not (llvm-19).
find_program(CMAKE_NM llvm-nm-${QUINE_WASI_LLVM})
find_program(CMAKE_OBJDUMP llvm-objdump-${QUINE_WASI_LLVM})
find_program(CMAKE_STRIP llvm-strip-${QUINE_WASI_LLVM})
find_program(CMAKE_AR llvm-ar-${QUINE_WASI_LLVM})
find_program(CMAKE_RANLIB llvm-ranlib-${QUINE_WASI_LLVM})
# Programs end in .wasm (Platform/WASI.cmake here). CMake before 3.31 finds
# that file on the module path as the platform's. CMake 3.31 and later has a
# Platform/WASI.cmake of its own, which it takes first and which names no
# suffix: the same file, as the rules override, comes after CMake's.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/Platform/WASI.cmake)

# wasi-libc's libc++ is built without exceptions: with them the link needs
# __cxa_allocate_exception, which nothing provides.
#
# The C++ library is named in LLVM 19's own folders, its headers first and
# its archives first, rather than through the /usr/include/wasm32-wasi/c++/v1
# and /usr/lib/wasm32-wasi links the driver uses: those are whichever
# libc++-N-dev-wasm32 is installed, and with another one than 19's the build
# stops at its first #include rather than quietly building with it. Where
# the links are 19's, the driver's folder is the same one, which Clang
# takes once.
set(QUINE_WASI_LIBCXX_HEADERS ${QUINE_WASI_LLVM_ROOT}/include/wasm32-wasi/c++/v1)
set(QUINE_WASI_LIBCXX_LIBRARIES ${QUINE_WASI_LLVM_ROOT}/lib/wasm32-wasi)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -isystem ${QUINE_WASI_LIBCXX_HEADERS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${QUINE_WASI_LIBCXX_LIBRARIES}")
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
