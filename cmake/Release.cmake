# What only the release's builds need (QUINE_RELEASE, which the release
# presets turn on), for scripts/package to pack: the release date as
# SOURCE_DATE_EPOCH, the runtime's notices that a static program carries,
# the .deb's Debian files, and release.env, what scripts/package reads of
# the build. The install rules that use these are in Install.cmake.

# The release date as seconds since 1970 (UTC midnight), computed once here:
# the time stamp of every file in the packages (SOURCE_DATE_EPOCH, in
# release.env), and the changelog's date.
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

# The runtime a static program carries, and the files that hold its
# licences on this Debian machine: the GNU C library and GCC's on Linux,
# MinGW-w64's and GCC's on Windows, wasi-libc and LLVM's libc++, libc++abi
# and compiler-rt for WASI (a module always carries its runtime; the three
# LLVM packages share one copyright file, which names Apache-2.0's text).
set(notice_files)
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  string(REGEX MATCH "^[0-9]+" QUINE_LLVM_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  set(notice_readme notices-wasi.in)
  set(notice_sources
    wasi-libc.copyright /usr/share/doc/wasi-libc/copyright
    llvm.copyright /usr/share/doc/libc++-${QUINE_LLVM_MAJOR}-dev-wasm32/copyright
    Apache-2.0 /usr/share/common-licenses/Apache-2.0
    CC0-1.0 /usr/share/common-licenses/CC0-1.0)
elseif(QUINE_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QUINE_DEBIAN_LAYOUT)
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
# a build goes on without them and says so, unless QUINE_REQUIRE_NOTICES.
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
endif()

# What scripts/package reads of this build: the names and the time stamp
# of the release (the page's zip's name only in the WASI build).
if(WIN32)
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
elseif(QUINE_DEBIAN_LAYOUT)
  set(package_name ${PROJECT_NAME}_${PROJECT_VERSION})
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # As the target is named: quine-1.3.0-wasm32-wasi.wasm; and the page.
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-wasi)
  set(web_package_name ${PROJECT_NAME}-${PROJECT_VERSION}-web)
else()
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/release.env CONTENT [[
QUINE_VERSION=@PROJECT_VERSION@
QUINE_PACKAGE_NAME=@package_name@
QUINE_MAINTAINER='@QUINE_MAINTAINER@'
QUINE_DESCRIPTION='@PROJECT_DESCRIPTION@'
SOURCE_DATE_EPOCH=@QUINE_SOURCE_DATE_EPOCH@
QUINE_WEB_PACKAGE_NAME=@web_package_name@
]] @ONLY)
