# Installation of the manual page and the Debian package, or for Windows of
# the zip. The program itself is installed by src/run.
include(GNUInstallDirs)

if(WIN32)
  # quiblton-2.01-win64.zip: quiblton.exe, LICENSE and README.txt in one folder.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/README-windows.txt DESTINATION . RENAME README.txt)
  set(CPACK_PACKAGE_NAME quiblton)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME quiblton-${PROJECT_VERSION}-win64)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  if(QUIBLTON_TESTS)
    enable_testing()
    add_subdirectory(tests/install)
  endif()
  return()
endif()

set(QUIBLTON_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/quiblton.1)

# Debian installs manual pages compressed; -n keeps the archive free of a
# time stamp, so two builds give the same package.
find_program(QUIBLTON_GZIP gzip)
if(QUIBLTON_GZIP)
  set(QUIBLTON_MAN_PAGE_GZ ${PROJECT_BINARY_DIR}/doc/quiblton.1.gz)
  add_custom_command(
    OUTPUT ${QUIBLTON_MAN_PAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${QUIBLTON_GZIP} -9 -n -c ${QUIBLTON_MAN_PAGE} > ${QUIBLTON_MAN_PAGE_GZ}
    DEPENDS ${QUIBLTON_MAN_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(quiblton_man_page ALL DEPENDS ${QUIBLTON_MAN_PAGE_GZ})
  install(FILES ${QUIBLTON_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${QUIBLTON_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME quiblton)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "quiblton counts the words of one plain text file, a word being a run \
of the characters 0-9, A-Z and a-z, and shows its progress on the terminal.")
set(CPACK_PACKAGE_CONTACT "Quibbleton developers <quiblton@example.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(QUIBLTON_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  # The machine's dpkg would name its own architecture, and dpkg-shlibdeps
  # would take the libraries for the cross toolchain's packages. These are
  # what it gives from Debian 12's arm64 symbols files for the symbols the
  # program uses (GLIBC_2.34, GCC_4.5.0, GLIBCXX_3.4.20); the package test
  # checks the libc6 version against the program.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 4.5), libstdc++6 (>= 5)")
elseif(QUIBLTON_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)

if(QUIBLTON_TESTS)
  enable_testing()
  add_subdirectory(tests/install)
endif()
