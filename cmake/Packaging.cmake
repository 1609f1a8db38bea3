# Install rules, and what scripts/package needs to pack the release.
#
# Installed everywhere: the program, stripped, and its source as its
# documentation, with the line ends that the program writes on that
# platform, the licence and, on Linux, the manual page:
#   bin/quine[.exe]  share/doc/quine/{quine.cpp,LICENSE}  share/man/man1/quine.1
# A static program also carries the notices of the runtime linked into it,
# in share/doc/quine/notices.
#
# QUINE_DEBIAN_LAYOUT lays the tree out as a Debian package does instead:
# share/doc/quine/{quine.cpp,copyright,changelog.gz} and
# share/man/man1/quine.1.gz. The Windows build also installs the zip's
# layout as the component `zip`: quine.exe, quine.cpp, LICENSE.txt and
# notices\ side by side, every text with CRLF.
include(GNUInstallDirs)

option(QUINE_DEBIAN_LAYOUT "Install as a Debian package lays its files out" OFF)
set(QUINE_MAINTAINER "The quine developers <quine@example.org>" CACHE STRING
  "The packages' maintainer, as Debian writes it: name <address>")
set(QUINE_COPYRIGHT_YEARS "2026 The quine developers")
set(QUINE_COPYRIGHT "Copyright (c) ${QUINE_COPYRIGHT_YEARS}")
if(WIN32)
  # quine.exe's version resource (see QuineProgram.cmake).
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/version.rc.in)
endif()

# The release date as seconds since 1970 (UTC midnight): the time stamp of
# every file in the packages (SOURCE_DATE_EPOCH), and in the changelog.
if(NOT QUINE_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "QUINE_RELEASE_DATE must be YYYY-MM-DD, not \"${QUINE_RELEASE_DATE}\"")
endif()
# Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
set(year ${CMAKE_MATCH_1})
math(EXPR month "1${CMAKE_MATCH_2} - 100")
math(EXPR day "1${CMAKE_MATCH_3} - 100")
set(y ${year})
if(month LESS_EQUAL 2)
  math(EXPR y "${year} - 1")
endif()
math(EXPR era "${y} / 400")
math(EXPR yoe "${y} - ${era} * 400")
math(EXPR mp "(${month} + 9) % 12")
math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
math(EXPR QUINE_SOURCE_DATE_EPOCH "(${era} * 146097 + ${doe} - 719468) * 86400")
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QUINE_SOURCE_DATE_EPOCH})
string(TIMESTAMP QUINE_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

set(QUINE_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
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

# The source as the program writes it: LF, or CRLF on Windows.
read_text(${PROJECT_SOURCE_DIR}/quine.cpp source_text)
write_text(${generated}/quine.cpp "${source_text}" ${line_ends})
read_text(${PROJECT_SOURCE_DIR}/LICENSE license_text)
write_text(${generated}/LICENSE "${license_text}")

# Directories made while installing get these modes whatever the umask, so
# that archives made from the installed tree do not depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/quine.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, for systems that have man. It names the source where
# its package puts it: for the .deb, the system's path; for the tar.gz (and
# any other install, whose prefix may yet change at install time), the
# path within the installed folder, and a command to run from there.
if(NOT WIN32)
  if(QUINE_DEBIAN_LAYOUT)
    set(QUINE_MAN_SOURCE ${CMAKE_INSTALL_FULL_DOCDIR}/quine.cpp)
    set(QUINE_MAN_PROGRAM quine)
    set(QUINE_MAN_WHERE "")
  else()
    set(QUINE_MAN_SOURCE ${CMAKE_INSTALL_DOCDIR}/quine.cpp)
    set(QUINE_MAN_PROGRAM ${CMAKE_INSTALL_BINDIR}/quine)
    set(QUINE_MAN_WHERE ".\nThe path is within the folder that holds the program's\n.IR ${CMAKE_INSTALL_BINDIR}/ :\nthe tar.gz's folder once unpacked, or the prefix it was installed to.\nFrom there")
  endif()
  configure_file(${QUINE_PACKAGING}/quine.1.in ${generated}/quine.1 @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUINE_PACKAGING}/quine.1.in)
endif()

# The runtime a static program carries, and the files that hold its
# licences on this Debian machine: the GNU C library and GCC's on Linux,
# MinGW-w64's and GCC's on Windows.
set(notice_files)
if(QUINE_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUINE_DEBIAN_LAYOUT)
  string(REGEX MATCH "^[0-9]+" QUINE_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  if(WIN32)
    set(notice_readme notices-windows.in)
    set(notice_sources
      gcc.txt /usr/share/doc/gcc-mingw-w64-base/copyright
      mingw-w64.txt /usr/share/doc/mingw-w64-common/copyright
      GPL-3.txt /usr/share/common-licenses/GPL-3)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(notice_readme notices-linux.in)
    set(notice_sources
      gcc.copyright /usr/share/doc/gcc-${QUINE_GCC_MAJOR}-base/copyright
      glibc.copyright /usr/share/doc/libc6/copyright
      GPL-3 /usr/share/common-licenses/GPL-3
      LGPL-2.1 /usr/share/common-licenses/LGPL-2.1)
  endif()
endif()
# Where they are not (another system, or one without its documentation),
# a build goes on without them and says so; the release presets require
# them.
option(QUINE_REQUIRE_NOTICES "Fail, rather than warn, where the runtime's notices are not found" OFF)
set(missing)
foreach(from IN LISTS notice_sources)
  if(from MATCHES "^/" AND NOT EXISTS ${from})
    list(APPEND missing ${from})
  endif()
endforeach()
if(missing AND QUINE_REQUIRE_NOTICES)
  message(FATAL_ERROR "The static program's runtime notices are taken from ${missing}, "
    "which is not here: this is not the Debian 12 toolchain that the release is built with.")
elseif(missing)
  message(WARNING "Not found: ${missing}. The static program's runtime notices are not installed.")
  unset(notice_readme)
endif()
if(notice_readme)
  set(notices ${generated}/notices)
  read_text(${QUINE_PACKAGING}/${notice_readme} text)
  string(CONFIGURE "${text}" text @ONLY)
  write_text(${notices}/README${txt} "${text}" ${line_ends})
  set(notice_files ${notices}/README${txt})
  while(notice_sources)
    list(POP_FRONT notice_sources name from)
    read_text(${from} text)
    write_text(${notices}/${name} "${text}" ${line_ends})
    list(APPEND notice_files ${notices}/${name})
  endwhile()
endif()

if(QUINE_DEBIAN_LAYOUT)
  # Debian's copyright file, in its machine-readable format, with the
  # licence's text from LICENSE: each line indented, blank ones as " .".
  # The licence's text alone: the title and the copyright line are said above.
  string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n" "" text "${license_text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " QUINE_LICENSE_PARAGRAPH " ${text}")
  configure_file(${QUINE_PACKAGING}/copyright.in ${generated}/copyright @ONLY)
  configure_file(${QUINE_PACKAGING}/changelog.in ${generated}/changelog @ONLY)
  # What dpkg-shlibdeps and dpkg-gencontrol read when scripts/package makes
  # the .deb: the package's control data and its changelog.
  configure_file(${QUINE_PACKAGING}/control.in ${PROJECT_BINARY_DIR}/debian/control @ONLY)
  configure_file(${generated}/changelog ${PROJECT_BINARY_DIR}/debian/changelog COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${QUINE_PACKAGING}/copyright.in ${QUINE_PACKAGING}/changelog.in
    ${QUINE_PACKAGING}/control.in)
  # Debian compresses changelogs and manual pages, with gzip -9n: no name
  # and no time stamp in the file.
  find_program(QUINE_GZIP gzip REQUIRED)
  foreach(file changelog quine.1)
    add_custom_command(OUTPUT ${generated}/${file}.gz
      COMMAND ${QUINE_GZIP} -9nc ${generated}/${file} > ${generated}/${file}.gz
      DEPENDS ${generated}/${file}
      VERBATIM)
  endforeach()
  add_custom_target(debian-documents ALL DEPENDS ${generated}/changelog.gz ${generated}/quine.1.gz)
  install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${generated}/quine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${generated}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(NOT WIN32)
    install(FILES ${generated}/quine.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  if(notice_files)
    install(FILES ${notice_files} DESTINATION ${CMAKE_INSTALL_DOCDIR}/notices)
  endif()
endif()

if(WIN32)
  # What a Windows user unzips and double-clicks: the program and its
  # source at the top, with the licence and the notices beside them.
  write_text(${generated}/LICENSE.txt "${license_text}" CRLF)
  install(TARGETS quine RUNTIME DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  install(FILES ${generated}/quine.cpp ${generated}/LICENSE.txt DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  if(notice_files)
    install(FILES ${notice_files} DESTINATION notices COMPONENT zip EXCLUDE_FROM_ALL)
  endif()
endif()

# What scripts/package reads of this build: the names and the time stamp
# of the release.
if(WIN32)
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
elseif(QUINE_DEBIAN_LAYOUT)
  set(package_name ${PROJECT_NAME}_${PROJECT_VERSION})
else()
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/release.env CONTENT [[
QUINE_VERSION=@PROJECT_VERSION@
QUINE_PACKAGE_NAME=@package_name@
QUINE_MAINTAINER='@QUINE_MAINTAINER@'
QUINE_DESCRIPTION='@PROJECT_DESCRIPTION@'
SOURCE_DATE_EPOCH=@QUINE_SOURCE_DATE_EPOCH@
]] @ONLY)
