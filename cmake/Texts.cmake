# Texts that the build writes for installing: where they go, and reading
# and writing them with the line ends that their platform's users expect.

set(generated ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${generated})

# write_text(<file> <text> [CRLF]): writes <text>, with CRLF line ends when
# asked, and only when it changed, so that nothing rebuilds for nothing.
function(write_text file text)
  if(ARGN STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

# read_text(<file> <var>): reads a text file with LF line ends, whichever
# line ends the checkout gave it.
function(read_text file var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Texts as Windows users read them: CRLF, and named .txt where they have no
# other name.
if(WIN32)
  set(line_ends CRLF)
  set(txt .txt)
else()
  set(line_ends "")
  set(txt "")
endif()

set(QUINE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
read_text(${PROJECT_SOURCE_DIR}/LICENSE license_text)
