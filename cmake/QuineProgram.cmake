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
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic>
    $<$<CXX_COMPILER_ID:MSVC>:/W4>)
  if(QUINE_STATIC AND MSVC)
    # The C++ runtime linked in, so that quine.exe starts on a machine without
    # the Visual C++ Redistributable, as the MinGW build does.
    set_target_properties(${target} PROPERTIES
      MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  elseif(QUINE_STATIC)
    # Static, and as small as the flags make it without changing what it
    # writes: unused functions and data dropped.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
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
