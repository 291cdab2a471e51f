# One interface target carries the warnings and the sanitizers, so every
# library, test and tool of the project is built the same way.
add_library(quiblton_options INTERFACE)
target_compile_features(quiblton_options INTERFACE cxx_std_20)
target_compile_options(quiblton_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUIBLTON_WARNINGS_AS_ERRORS)
  target_compile_options(quiblton_options INTERFACE -Werror)
endif()

if(QUIBLTON_SANITIZE)
  target_compile_options(quiblton_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quiblton_options INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz build instruments every library for libFuzzer's coverage; only the
# fuzz targets themselves link libFuzzer (fuzz/CMakeLists.txt).
if(QUIBLTON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUIBLTON_FUZZ needs clang (libFuzzer): use the fuzz preset")
  endif()
  target_compile_options(quiblton_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(quiblton_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
