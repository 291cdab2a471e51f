# Installation of the manual page, the Debian package (with its copyright
# file and changelog) and for Windows the zip. The program itself is
# installed by cmake/ProgramLink.cmake.

# What cpack reads when it runs (cmake/CPackProjectConfig.cmake.in): the time
# stamp of a reproducible package and the package's dependencies, both known
# only once the program is built.
set(QUIBLTON_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
# Without git: 22 Dec 2026, the date of the changelog's first entry.
set(QUIBLTON_FIXED_EPOCH 1797897600)
set(CPACK_PROJECT_CONFIG_FILE ${QUIBLTON_PACKAGING_DIR}/CPackProjectConfig.cmake)

# Written once the variables it reads are set (each package's own below). The
# path of the built program goes into a file of its own, one for each
# configuration of a multi-configuration generator (cpack -C CONFIG).
function(quiblton_cpack_project_config)
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(QUIBLTON_PROGRAM_PATH_FILE ${QUIBLTON_PACKAGING_DIR}/program-\${CPACK_BUILD_CONFIG})
    file(GENERATE OUTPUT ${QUIBLTON_PACKAGING_DIR}/program-$<CONFIG>
         CONTENT "$<TARGET_FILE:quiblton>")
  else()
    set(QUIBLTON_PROGRAM_PATH_FILE ${QUIBLTON_PACKAGING_DIR}/program)
    file(GENERATE OUTPUT ${QUIBLTON_PROGRAM_PATH_FILE} CONTENT "$<TARGET_FILE:quiblton>")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake.in
                 ${QUIBLTON_PACKAGING_DIR}/CPackProjectConfig.cmake @ONLY)
endfunction()

if(WIN32)
  # quiblton-<version>-win64.zip: quiblton.exe, LICENSE and README.txt in one folder.
  set(QUIBLTON_WINDOWS_TITLE "Quibbleton ${PROJECT_VERSION} for Windows (x86-64)")
  string(LENGTH "${QUIBLTON_WINDOWS_TITLE}" title_length)
  string(REPEAT "=" ${title_length} QUIBLTON_WINDOWS_TITLE_RULE)
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in
                 ${PROJECT_BINARY_DIR}/doc/README-windows.txt @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/doc/README-windows.txt DESTINATION . RENAME README.txt)
  set(CPACK_PACKAGE_NAME quiblton)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME quiblton-${PROJECT_VERSION}-win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  quiblton_cpack_project_config()
  include(CPack)
  if(QUIBLTON_TESTS)
    enable_testing()
    add_subdirectory(tests/install)
  endif()
  return()
endif()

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
# The copyright file and the changelog are in Debian's own forms: only the
# package has them (component "debian", left out of a plain cmake --install).
install(FILES ${QUIBLTON_DOC_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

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
  install(FILES ${QUIBLTON_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
else()
  install(FILES ${QUIBLTON_DOC_DIR}/quiblton.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QUIBLTON_DOC_DIR}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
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
# One package of everything a plain install gives, and of the "debian" part.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/" "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/NormaliseDeb.cmake)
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

# Dependencies: as given, or from the symbol version nodes the built program
# needs, looked up in the libraries' Debian symbols files
# (packaging/debian/symbol-depends). They are found when the package is made
# (cmake/CPackProjectConfig.cmake.in), from the program as built and the
# symbols files as they are then: no build step reads dpkg's own files, whose
# names (libc6:amd64.symbols) no make can take as a dependency. A native build
# reads this machine's symbols files for the target's architecture; a cross
# toolchain sets QUIBLTON_DEB_SYMBOLS to those of the target's packages.
set(QUIBLTON_DEB_SYMBOLS "${QUIBLTON_DEB_SYMBOLS}" CACHE STRING
    "Debian symbols files (and shlibs files, *.shlibs) of the libraries the program may need")
set(QUIBLTON_DEB_SYMBOLS_GLOB "")
if(NOT QUIBLTON_DEB_SYMBOLS AND NOT CMAKE_CROSSCOMPILING AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(QUIBLTON_DEB_SYMBOLS_GLOB
      /var/lib/dpkg/info/*:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.symbols
      /var/lib/dpkg/info/*:${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.shlibs)
endif()
if(NOT QUIBLTON_DEB_DEPENDS)
  file(GLOB quiblton_symbols_now ${QUIBLTON_DEB_SYMBOLS} ${QUIBLTON_DEB_SYMBOLS_GLOB})
  if(NOT quiblton_symbols_now)
    message(WARNING "No Debian symbols files of the target's libraries: the Debian package "
                    "would declare no dependencies (set QUIBLTON_DEB_SYMBOLS or QUIBLTON_DEB_DEPENDS)")
  endif()
endif()
# Where cpack writes the symbols files it read, one a line, for the package test.
set(QUIBLTON_DEB_SYMBOLS_LIST ${QUIBLTON_PACKAGING_DIR}/symbols-files)

# The project's part of cpack, with the path of the built program filled in.
quiblton_cpack_project_config()
include(CPack)

if(QUIBLTON_TESTS)
  enable_testing()
  add_subdirectory(tests/install)
endif()
