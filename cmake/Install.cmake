# Every install rule.
#
# Installed everywhere: the program, stripped, and its source as its
# documentation, with the line ends that the program writes on that
# platform, the licence and, on Linux, the manual page:
#   bin/quine[.exe]  share/doc/quine/{quine.cpp,LICENSE}  share/man/man1/quine.1
# A release's static program also carries the notices of the runtime
# linked into it, in share/doc/quine/notices (Release.cmake finds them).
#
# QUINE_DEBIAN_LAYOUT lays the tree out as a Debian package does instead:
# share/doc/quine/{quine.cpp,copyright,changelog.gz} and
# share/man/man1/quine.1.gz (Release.cmake writes them). The Windows build
# also installs the zip's layout as the component `zip`: quine.exe,
# quine.cpp, LICENSE.txt and notices\ side by side, every text with CRLF.
# A release's WASI build installs the page as the component `web`: what
# the target web lays out, with LICENSE and notices/ beside it.
include(GNUInstallDirs)

# The source as the program writes it: LF, or CRLF on Windows.
read_text(${PROJECT_SOURCE_DIR}/quine.cpp source_text)
write_text(${generated}/quine.cpp "${source_text}" ${line_ends})
write_text(${generated}/LICENSE "${license_text}")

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

# Directories made while installing get these modes whatever the umask, so
# that archives made from the installed tree do not depend on it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/quine.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(QUINE_DEBIAN_LAYOUT)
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

if(QUINE_RELEASE AND TARGET web)
  # What a static host serves (docs/web.md): the page, the module, its
  # source, the npm packages' files, and the licences of all of it.
  install(DIRECTORY ${QUINE_WEB_DIR}/ DESTINATION . COMPONENT web EXCLUDE_FROM_ALL)
  install(FILES ${generated}/LICENSE DESTINATION . COMPONENT web EXCLUDE_FROM_ALL)
  if(notice_files)
    install(FILES ${notice_files} DESTINATION notices COMPONENT web EXCLUDE_FROM_ALL)
  endif()
endif()
