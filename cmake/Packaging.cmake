# Install rules and packages.
#
# Installed: the program, stripped, and its source as its documentation,
# with the line ends that the program writes on that platform:
#   bin/quine[.exe]  share/doc/quine/quine.cpp
# Packages (cpack, from the package presets): quine-<version>-win32.zip with
# quine.exe and quine.cpp side by side at its top; on Linux a .tar.gz and a
# .deb of the installed tree.
include(GNUInstallDirs)

# The source as the program writes it. Git may have checked it out with
# either line end; the output's are LF, or CRLF on Windows.
file(READ ${PROJECT_SOURCE_DIR}/quine.cpp source_text)
string(REPLACE "\r\n" "\n" source_text "${source_text}")
if(WIN32)
  string(REPLACE "\n" "\r\n" source_text "${source_text}")
endif()
set(QUINE_DOC_SOURCE ${PROJECT_BINARY_DIR}/doc/quine.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/quine.cpp)
if(EXISTS ${QUINE_DOC_SOURCE})
  file(READ ${QUINE_DOC_SOURCE} doc_text)
endif()
if(NOT doc_text STREQUAL source_text)
  file(WRITE ${QUINE_DOC_SOURCE} "${source_text}")
endif()

# Directories made while installing get these modes whatever the umask, so
# that archives made from the installed tree do not depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUINE_DOC_SOURCE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(QUINE_MAINTAINER "The quine developers <quine@example.org>" CACHE STRING
  "The packages' maintainer, as Debian writes it: name <address>")
set(CPACK_PACKAGE_CONTACT "${QUINE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  # What a Windows user unzips and double-clicks: the two files, no tree.
  install(TARGETS quine RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${QUINE_DOC_SOURCE} DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL zip)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME
    ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Debian's description: CPack puts the summary first and indents this
  # paragraph under it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Started in a console, quine writes the exact text of its own C++ source
file to standard output, waits until one character can be read from
standard input (on a console: until Enter is pressed) and ends. Its source
is installed beside it as its documentation, so that the two can be
compared byte for byte.")
  # Statically linked: it depends on no package.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
endif()

include(CPack)
