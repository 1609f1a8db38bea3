# The warnings of every build of the project's C++: the interface target
# quine-warnings, which each target links. The list is the regenerate
# tool's (tools/regenerate/warnings.inc), which its warnings-as-errors
# builds take, and which the page reads from the tool's rules: written
# there once, read here. The presets make them errors
# (CMAKE_COMPILE_WARNING_AS_ERROR).
set(quine_warnings_list ${PROJECT_SOURCE_DIR}/tools/regenerate/warnings.inc)
file(STRINGS ${quine_warnings_list} quine_warning_lines REGEX "^\"-[^\"]+\",$")
set(QUINE_WARNINGS)
foreach(line IN LISTS quine_warning_lines)
  string(REGEX REPLACE "^\"(.*)\",$" "\\1" flag "${line}")
  list(APPEND QUINE_WARNINGS ${flag})
endforeach()
if(NOT QUINE_WARNINGS)
  message(FATAL_ERROR "${quine_warnings_list} names no warning (one a line: \"-Wflag\",)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quine_warnings_list})
add_library(quine-warnings INTERFACE)
target_compile_options(quine-warnings INTERFACE
  "$<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:${QUINE_WARNINGS}>"
  $<$<CXX_COMPILER_ID:MSVC>:/W4>)
