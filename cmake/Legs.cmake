# cmake [-D WITH=displayName] -P cmake/Legs.cmake
# cmake -D PRINT=ctest-options -P cmake/Legs.cmake
#
# Prints the legs: the test presets of CMakePresets.json whose configure
# preset can be used on this host, one a line, in the file's order. With
# -D WITH=displayName, each name is followed by a tab and the configure
# preset's display name. scripts/test-all and the documents' checks read the
# legs from here, so that the presets are the one list of them.
#
# With -D PRINT=ctest-options, prints instead the command-line options of
# the test presets' shared base (output and execution), one a line, for the
# one CTest run over every leg that scripts/test-all makes.
cmake_minimum_required(VERSION 3.20)
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)

if(PRINT STREQUAL "ctest-options")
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
      else()
        message(FATAL_ERROR "Legs.cmake knows no CTest option for ${group}.${field} of the base test preset")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${option}")
    endforeach()
  endforeach()
  return()
endif()

# configure_<name>: the index of that configure preset.
string(JSON configure_count LENGTH "${presets}" configurePresets)
math(EXPR last "${configure_count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  set(configure_${name} ${i})
endforeach()

# usable(<index> <out-var>): the preset's condition, where it has one, holds
# here. The presets use one kind: the host system's name equals a value.
function(usable index out)
  string(JSON type ERROR_VARIABLE none GET "${presets}" configurePresets ${index} condition type)
  if(none)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  string(JSON lhs GET "${presets}" configurePresets ${index} condition lhs)
  string(JSON rhs GET "${presets}" configurePresets ${index} condition rhs)
  if(NOT type STREQUAL "equals" OR NOT lhs STREQUAL "\${hostSystemName}")
    message(FATAL_ERROR "Legs.cmake reads only hostSystemName conditions, not ${type} ${lhs}")
  endif()
  if(rhs STREQUAL CMAKE_HOST_SYSTEM_NAME)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

string(JSON test_count LENGTH "${presets}" testPresets)
math(EXPR last "${test_count} - 1")
foreach(i RANGE ${last})
  string(JSON hidden ERROR_VARIABLE visible GET "${presets}" testPresets ${i} hidden)
  if(NOT visible AND hidden)
    continue()
  endif()
  string(JSON name GET "${presets}" testPresets ${i} name)
  string(JSON configure GET "${presets}" testPresets ${i} configurePreset)
  usable(${configure_${configure}} here)
  if(NOT here)
    continue()
  endif()
  if(WITH)
    string(JSON shown GET "${presets}" configurePresets ${configure_${configure}} ${WITH})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}\t${shown}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${name}")
  endif()
endforeach()
