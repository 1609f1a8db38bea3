# quine_program(<target> <source>)
#
# Builds a program from quine.cpp or from a text it wrote. Every such program
# is built alike, so that the fixed-point test compares like with like.
function(quine_program target source)
  add_executable(${target} ${source})
  # The file ends without a line feed, which C++98 leaves undefined.
  target_compile_features(${target} PRIVATE cxx_std_11)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wall -Wextra -Wpedantic>
    $<$<CXX_COMPILER_ID:MSVC>:/W4>)
  if(QUINE_STATIC AND NOT MSVC)
    target_link_options(${target} PRIVATE -static)
  endif()
  if(QUINE_SANITIZE)
    set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${sanitize})
    target_link_options(${target} PRIVATE ${sanitize})
  endif()
endfunction()

# quine_output(<target> <file>)
#
# Runs <target> with standard input at its end and saves what it writes.
function(quine_output target file)
  # A list cannot cross the command line as one -D value; '|' stands for ';'.
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND}
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "EMULATOR=${emulator}"
      -D "OUTPUT=${file}"
      -P ${PROJECT_SOURCE_DIR}/cmake/SaveOutput.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/SaveOutput.cmake
    COMMENT "Saving what ${target} writes as ${file}"
    VERBATIM)
endfunction()
