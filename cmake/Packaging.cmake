# Installation of the manual page and of the package's documents, and the
# Debian package. The program itself is installed by src/run.
include(GNUInstallDirs)

set(QUIBLTON_CONTACT "Quibbleton developers <quiblton@example.invalid>")
set(QUIBLTON_DOC_DIR ${PROJECT_BINARY_DIR}/doc)

# Directories as Debian wants them, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The manual page and the changelog carry the version set in project().
configure_file(${PROJECT_SOURCE_DIR}/doc/quiblton.1.in ${QUIBLTON_DOC_DIR}/quiblton.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${QUIBLTON_DOC_DIR}/changelog
               @ONLY)

# The copyright file in Debian's machine-readable form, made from LICENSE (its
# copyright line and its text), so that the two cannot differ.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) YEAR HOLDER\" before the licence text")
endif()
set(QUIBLTON_COPYRIGHT "${CMAKE_MATCH_1}")
# Debian's form of a long text: every line indented by one blank, an empty
# line written as a full stop.
string(REPLACE "\n\n" "\n.\n" QUIBLTON_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " QUIBLTON_LICENSE_TEXT " ${QUIBLTON_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${QUIBLTON_DOC_DIR}/copyright
               @ONLY)
install(FILES ${QUIBLTON_DOC_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian installs manual pages and changelogs compressed; -n keeps the
# archive free of a time stamp, so two builds give the same package.
find_program(QUIBLTON_GZIP gzip)
if(QUIBLTON_GZIP)
  foreach(doc quiblton.1 changelog)
    add_custom_command(
      OUTPUT ${QUIBLTON_DOC_DIR}/${doc}.gz
      COMMAND ${QUIBLTON_GZIP} -9 -n -c ${QUIBLTON_DOC_DIR}/${doc} > ${QUIBLTON_DOC_DIR}/${doc}.gz
      DEPENDS ${QUIBLTON_DOC_DIR}/${doc}
      COMMENT "Compressing ${doc}"
      VERBATIM)
  endforeach()
  add_custom_target(quiblton_docs ALL
    DEPENDS ${QUIBLTON_DOC_DIR}/quiblton.1.gz ${QUIBLTON_DOC_DIR}/changelog.gz)
  install(FILES ${QUIBLTON_DOC_DIR}/quiblton.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QUIBLTON_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${QUIBLTON_DOC_DIR}/quiblton.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QUIBLTON_DOC_DIR}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Debian's synopsis: no leading article, no full stop. The extended
# description follows, in lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "quiblton counts the words of one plain text file, a word being a run of the"
  "characters 0-9, A-Z and a-z. It shows the file's size, how much of it has"
  "been read and the words found so far on the terminal, and ends with one"
  "sentence giving the total. Started without a file name, it asks for one.")
set(CPACK_PACKAGE_CONTACT "${QUIBLTON_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The architecture of the target, not of the machine that builds (the default
# of CPack), so that a cross build is labelled right.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|ARM64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                  "the package would be labelled with the architecture of this machine")
endif()

# Dependencies: as given, or found by dpkg-shlibdeps from the libraries the
# program links (CPack needs file(1) to find the binaries to ask about).
# dpkg-shlibdeps looks only at this machine's libraries, so a cross build
# without QUIBLTON_DEB_DEPENDS gets the libraries' package names without
# versions, as does a machine without those tools.
find_program(QUIBLTON_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUIBLTON_FILE file)
if(QUIBLTON_DEB_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUIBLTON_DEB_DEPENDS}")
elseif(QUIBLTON_DPKG_SHLIBDEPS AND QUIBLTON_FILE AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)

if(QUIBLTON_TESTS)
  enable_testing()
  add_subdirectory(tests/install)
endif()
