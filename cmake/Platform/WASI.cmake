# The WASI platform for CMake: programs are WebAssembly modules, named
# .wasm. CMake before 3.31 knows no WASI platform and reads this one from
# CMAKE_MODULE_PATH; later ones read theirs, which names no suffix, and then
# this one as CMAKE_USER_MAKE_RULES_OVERRIDE (both set by cmake/wasi.cmake).
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_STATIC_LIBRARY_PREFIX lib)
set(CMAKE_STATIC_LIBRARY_SUFFIX .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
