# How the program itself is linked, and how it is installed.
#
# The C++ runtime and libgcc are linked into the program (tests and tools keep
# the shared ones, as GoogleTest does): the loader then binds a few dozen of
# the C library's symbols instead of some 1,800 and reads two libraries fewer,
# which is most of the start-up of a count of a small file. The C library
# stays shared, so its security updates reach the program. --as-needed drops
# any library the program calls nothing from, --gc-sections the parts of the
# runtime it never calls (a third of the program's size, fewer pages to map).
if(NOT WIN32)
  if(QUIBLTON_STATIC_RUNTIME AND NOT QUIBLTON_SANITIZE AND NOT QUIBLTON_SANITIZE_THREAD)
    target_link_options(quiblton PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  endif()
  target_link_options(quiblton PRIVATE LINKER:--as-needed)
endif()

if(WIN32)
  install(TARGETS quiblton RUNTIME DESTINATION .)
else()
  install(TARGETS quiblton RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (cpack, cmake --install --strip) also drops the
  # compilers' version strings, as Debian's own packaging does.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quiblton\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
