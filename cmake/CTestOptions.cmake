# cmake [-D SCALE=N] [-D PRESETS=FILE] -P cmake/CTestOptions.cmake
#
# Prints the command-line options of the test presets' shared base (output
# and execution) in FILE (CMakePresets.json), one argument a line, for the
# one CTest run over every leg that
# scripts/test-all makes, so that it runs as `ctest --preset` would. The
# timeout is multiplied by SCALE (1), the suite's time scale
# (tests/bin/time-scale), as every other bound of the suite is.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED SCALE)
  set(SCALE 1)
endif()
if(NOT SCALE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "SCALE must be a whole number above 0: '${SCALE}'")
endif()
if(NOT DEFINED PRESETS)
  set(PRESETS ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json)
endif()
file(READ ${PRESETS} presets)
string(JSON count LENGTH "${presets}" testPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" testPresets ${i} name)
  if(name STREQUAL "base")
    set(base_index ${i})
  endif()
endforeach()
# Each field the base sets, as CTest's option; a field without one here
# stops, so that none is dropped without a word.
foreach(group output execution)
  string(JSON fields ERROR_VARIABLE none GET "${presets}" testPresets ${base_index} ${group})
  if(none)
    continue()
  endif()
  string(JSON n LENGTH "${fields}")
  math(EXPR last "${n} - 1")
  foreach(j RANGE ${last})
    string(JSON field MEMBER "${fields}" ${j})
    string(JSON value GET "${fields}" ${field})
    if(field STREQUAL "outputOnFailure" AND value)
      set(option --output-on-failure)
    elseif(field STREQUAL "noTestsAction")
      set(option --no-tests=${value})
    elseif(field STREQUAL "timeout")
      # Two arguments: CTest 3.25 takes --timeout=N without a word and
      # ignores it, and later ones refuse it.
      math(EXPR value "${value} * ${SCALE}")
      set(option --timeout ${value})
    else()
      message(FATAL_ERROR "CTestOptions.cmake knows no CTest option for ${group}.${field} of the base test preset")
    endif()
    foreach(argument IN LISTS option)
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${argument}")
    endforeach()
  endforeach()
endforeach()
