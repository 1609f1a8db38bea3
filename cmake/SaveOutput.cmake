# cmake -D PROGRAM=... -D EMULATOR=... -D OUTPUT=... [-D LIMIT=S] -P SaveOutput.cmake
#
# Runs PROGRAM (under EMULATOR, '|'-separated, when cross-compiling) with
# standard input at its end and writes its standard output to OUTPUT.
# A program that has not ended within LIMIT seconds (300: Wine's first
# start of a prefix on a loaded machine takes a minute or more) is ended,
# and the build fails naming it, rather than waiting for it forever.
string(REPLACE "|" ";" emulator "${EMULATOR}")
if(NOT DEFINED LIMIT)
  set(LIMIT 300)
endif()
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
  RESULT_VARIABLE status
  TIMEOUT ${LIMIT})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  if(status MATCHES "timeout")
    message(FATAL_ERROR "${PROGRAM} did not end within ${LIMIT} s with its input at its end: it was ended, and nothing is saved")
  endif()
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
