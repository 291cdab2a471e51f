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

# ThreadSanitizer sees the memory-order faults that an x86-64 processor hides
# (a relaxed store where a release is needed passes every test there). It
# cannot share a program with AddressSanitizer.
if(QUIBLTON_SANITIZE_THREAD)
  if(QUIBLTON_SANITIZE)
    message(FATAL_ERROR "QUIBLTON_SANITIZE_THREAD and QUIBLTON_SANITIZE cannot go together")
  endif()
  target_compile_options(quiblton_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quiblton_options INTERFACE -fsanitize=thread)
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

# Hardening, as Debian builds its packages (dpkg-buildflags with
# hardening=+all): every program and library of the project gets it, so the
# tests run what the package ships. Windows builds (a zip, no ELF loader) keep
# the compiler's defaults.
if(QUIBLTON_HARDENING AND NOT WIN32)
  include(CheckCXXCompilerFlag)
  include(CheckCXXSourceCompiles)
  set(quiblton_hardening -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND quiblton_hardening -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND quiblton_hardening -mbranch-protection=standard)
  endif()
  foreach(flag IN LISTS quiblton_hardening)
    string(MAKE_C_IDENTIFIER "quiblton_has${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(NOT ${has_flag})
      message(FATAL_ERROR "QUIBLTON_HARDENING: the compiler does not take ${flag}")
    endif()
    target_compile_options(quiblton_options INTERFACE ${flag})
  endforeach()

  # Fortified functions need optimisation (glibc warns without it) and do not
  # go with the sanitizers' own checks of the same calls. A level the
  # packager gives (CPPFLAGS, CXXFLAGS) is kept as it is.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  set(given_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  if(NOT QUIBLTON_SANITIZE AND NOT QUIBLTON_SANITIZE_THREAD AND NOT given_flags MATCHES "_FORTIFY_SOURCE"
     AND given_flags MATCHES "(^| )-O([1-3sz]|fast)?( |$)")
    # Level 3 (sizes known only at run time) where the compiler has it.
    check_cxx_source_compiles([=[
      #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
      #error no level 3
      #endif
      int main() { return 0; }]=] quiblton_has_fortify_3)
    if(quiblton_has_fortify_3)
      set(QUIBLTON_FORTIFY_LEVEL 3)
    else()
      set(QUIBLTON_FORTIFY_LEVEL 2)
    endif()
    # -U first: a compiler that defines it itself (Ubuntu's) is not redefined.
    target_compile_options(quiblton_options INTERFACE -U_FORTIFY_SOURCE
                           -D_FORTIFY_SOURCE=${QUIBLTON_FORTIFY_LEVEL})
  endif()
  # Hardened as a package is: what the install tests check (a debug or a
  # sanitizer build has no fortified calls).
  if(QUIBLTON_FORTIFY_LEVEL OR given_flags MATCHES "-D_FORTIFY_SOURCE=[1-3]")
    set(QUIBLTON_HARDENED_AS_PACKAGED ON)
  endif()

  # Position-independent programs, relocations read-only after start and
  # every symbol bound at start.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  target_link_options(quiblton_options INTERFACE LINKER:-z,relro,-z,now)
endif()

# Builds made reproducible: no path of the build machine in what is built.
# The paths under the source and the build directory become relative, and
# the build directory itself ".": it is the compiler's working directory
# (with Ninja, for every file), which the debugging information records.
# Each directory is mapped as given and as the system resolves it: in a tree
# reached through a symlink the compiler's working directory is the real one.
# GCC tries the maps from the last, clang from the longest: the build
# directory's come first either way where it lies in the source tree.
set(quiblton_source_dirs ${PROJECT_SOURCE_DIR})
set(quiblton_build_dirs ${PROJECT_BINARY_DIR})
file(REAL_PATH ${PROJECT_SOURCE_DIR} quiblton_real_dir)
list(APPEND quiblton_source_dirs ${quiblton_real_dir})
file(REAL_PATH ${PROJECT_BINARY_DIR} quiblton_real_dir)
list(APPEND quiblton_build_dirs ${quiblton_real_dir})
list(REMOVE_DUPLICATES quiblton_source_dirs)
list(REMOVE_DUPLICATES quiblton_build_dirs)
foreach(dir IN LISTS quiblton_source_dirs)
  target_compile_options(quiblton_options INTERFACE -ffile-prefix-map=${dir}/=)
endforeach()
foreach(dir IN LISTS quiblton_build_dirs)
  target_compile_options(quiblton_options INTERFACE -ffile-prefix-map=${dir}=.)
endforeach()
foreach(dir IN LISTS quiblton_build_dirs)
  target_compile_options(quiblton_options INTERFACE -ffile-prefix-map=${dir}/=)
endforeach()
