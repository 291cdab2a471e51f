# Tests of a Windows build run under wine, through a wrapper in the build tree.
find_program(QUIBLTON_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
find_program(QUIBLTON_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
find_program(QUIBLTON_WINEBOOT wineboot REQUIRED)
# What wine stamps a prefix with (tests/wine).
find_file(QUIBLTON_WINE_INF wine.inf PATHS /usr/share/wine /usr/lib/wine NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(QUIBLTON_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
