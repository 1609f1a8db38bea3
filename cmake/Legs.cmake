# cmake [-D WITH=displayName] -P cmake/Legs.cmake
#
# Prints the legs: the test presets of CMakePresets.json whose configure
# preset can be used on this host, one a line, in the file's order. With
# -D WITH=displayName, each name is followed by a tab and the configure
# preset's display name. scripts/test-all and the documents' checks read the
# legs from here, so that the presets are the one list of them.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets)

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
