# The WASI platform for CMake, which knows none of its own before 3.27:
# programs are WebAssembly modules, named .wasm. cmake/wasi.cmake puts this
# folder on CMAKE_MODULE_PATH.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
