# cmake -D PROGRAM=... -D EMULATOR=... -D OUTPUT=... -P SaveOutput.cmake
#
# Runs PROGRAM (under EMULATOR, '|'-separated, when cross-compiling) with
# standard input at its end and writes its standard output to OUTPUT.
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(CMAKE_HOST_WIN32)
  set(null NUL)
else()
  set(null /dev/null)
endif()
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(
  COMMAND ${emulator} ${PROGRAM}
  INPUT_FILE ${null}
  OUTPUT_FILE ${OUTPUT}.part
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
