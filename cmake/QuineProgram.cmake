# Hardening (QUINE_HARDEN), as each platform's own checks read it
# (hardening-check and readelf on Linux, objdump -p on Windows):
#   Linux     a stack protector, _FORTIFY_SOURCE=2 where optimized, CET's
#             -fcf-protection where the processor has it, position-
#             independent (static-pie for a static program), full RELRO
#             and BIND_NOW
#   Windows   a stack protector (MinGW-w64 links GCC's libssp in, which
#             imports ADVAPI32.dll for the canary's random start), ASLR
#             (DYNAMIC_BASE, and HIGH_ENTROPY_VA for a 64-bit program),
#             NX_COMPAT and TERMINAL_SERVER_AWARE
# MSVC's linker does all of this by default; Apple's toolchain too.
set(quine_harden_compile)
set(quine_harden_link)
set(quine_static_link -static)
if(QUINE_HARDEN AND NOT MSVC AND NOT APPLE)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  set(quine_harden_compile -fstack-protector-strong)
  # At the link too: there it brings MinGW-w64's libssp.
  set(quine_harden_link -fstack-protector-strong)
  if(WIN32)
    list(APPEND quine_harden_link -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(APPEND quine_harden_link -Wl,--high-entropy-va)
    endif()
  else()
    # Fortify needs the optimizer, and is of no use beside the sanitizers.
    # Undefined first: a compiler that defines a level of its own (Ubuntu's
    # defines 3) would warn of the redefinition, an error in every preset.
    if(NOT QUINE_SANITIZE)
      list(APPEND quine_harden_compile
        $<$<CONFIG:Release,MinSizeRel,RelWithDebInfo>:-U_FORTIFY_SOURCE>
        $<$<CONFIG:Release,MinSizeRel,RelWithDebInfo>:-D_FORTIFY_SOURCE=2>)
    endif()
    check_cxx_compiler_flag(-fcf-protection QUINE_HAVE_CF_PROTECTION)
    if(QUINE_HAVE_CF_PROTECTION)
      list(APPEND quine_harden_compile -fcf-protection)
    endif()
    list(APPEND quine_harden_compile -fPIE)
    list(APPEND quine_harden_link -Wl,-z,relro -Wl,-z,now)
    # Position independence costs the start-up its relocations: thousands
    # of pointers in libstdc++'s tables, each moved to where the program was
    # loaded. Packed as DT_RELR they are a bitmap the start-up walks in a
    # tight loop. The linker only warns where it cannot pack them
    # (aarch64's and s390x's binutils 2.40), so a warning, made fatal
    # before it, fails the check.
    check_linker_flag(CXX LINKER:--fatal-warnings,-z,pack-relative-relocs QUINE_HAVE_PACK_RELATIVE_RELOCS)
    if(QUINE_HAVE_PACK_RELATIVE_RELOCS)
      list(APPEND quine_harden_link -Wl,-z,pack-relative-relocs)
    endif()
    if(QUINE_STATIC)
      check_linker_flag(CXX -static-pie QUINE_HAVE_STATIC_PIE)
      if(QUINE_HAVE_STATIC_PIE)
        set(quine_static_link -static-pie)
      else()
        message(STATUS "No -static-pie here (no rcrt1.o): the static program is not position-independent")
      endif()
    else()
      list(APPEND quine_harden_link -pie)
    endif()
  endif()
endif()

if(WIN32)
  # quine.exe's version resource: what Windows shows in the file's
  # properties.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/version.rc.in)
endif()

# quine_program(<target> <source>)
#
# Builds a program from quine.cpp or from a text it wrote. Every such program
# is built alike, so that the fixed-point test compares like with like.
function(quine_program target source)
  add_executable(${target} ${source})
  # The file ends without a line feed, which C++98 leaves undefined.
  target_compile_features(${target} PRIVATE cxx_std_11)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${QUINE_CXX_LIBRARY_FLAGS})
  target_link_options(${target} PRIVATE ${QUINE_CXX_LIBRARY_FLAGS})
  target_compile_options(${target} PRIVATE ${quine_harden_compile})
  target_link_options(${target} PRIVATE ${quine_harden_link})
  target_link_libraries(${target} PRIVATE quine-warnings)
  if(QUINE_STATIC AND MSVC)
    # The C++ runtime linked in, so that quine.exe starts on a machine without
    # the Visual C++ Redistributable, as the MinGW build does.
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  elseif(QUINE_STATIC)
    # Static, and as small as the flags make it without changing what it
    # writes: unused functions and data dropped.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE ${quine_static_link} -Wl,--gc-sections)
  endif()
  if(WIN32)
    # The version resource: what Windows shows in the file's properties.
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
  endif()
  if(NOT MSVC)
    # Release programs carry no symbols; the PE header no link time, so that
    # the same sources give the same bytes.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    if(WIN32)
      target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
    endif()
  endif()
  if(QUINE_SANITIZE)
    set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${sanitize})
    target_link_options(${target} PRIVATE ${sanitize})
  endif()
endfunction()

# The emulator is a list, and a list cannot cross a command line or an
# environment as one value: there '|' stands for ';'. SaveOutput.cmake and
# tests/lib/run.bash split it again.
string(REPLACE ";" "|" QUINE_EMULATOR_STRING "${CMAKE_CROSSCOMPILING_EMULATOR}")

# quine_output(<target> <file>)
#
# Runs <target> with standard input at its end and saves what it writes.
function(quine_output target file)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND}
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "EMULATOR=${QUINE_EMULATOR_STRING}"
      -D "OUTPUT=${file}"
      -P ${PROJECT_SOURCE_DIR}/cmake/SaveOutput.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/SaveOutput.cmake
    COMMENT "Saving what ${target} writes, for the next generation"
    VERBATIM)
endfunction()
