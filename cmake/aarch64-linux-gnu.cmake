# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain;
# the test programs run under qemu-user (scripts/test has both installed).
#
# The arm64 builds of the libraries the tests link come from Debian packages
# unpacked into a sysroot in the build tree (scripts/arm64-sysroot), fetched at
# the first configure. The program itself links only the C++ and C libraries
# of the cross toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The toolchain's own libraries and loader, for the emulator's -L.
set(QUIBLTON_ARM64_RUNTIME /usr/aarch64-linux-gnu)
find_program(QUIBLTON_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIBLTON_QEMU_AARCH64} -L ${QUIBLTON_ARM64_RUNTIME})

set(CMAKE_FIND_ROOT_PATH ${QUIBLTON_ARM64_RUNTIME})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Not in the compiler checks' own projects: they need no libraries, and their
# build directory is not the project's.
get_property(quiblton_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT quiblton_in_try_compile)
  set(QUIBLTON_ARM64_FETCH_DIR ${CMAKE_BINARY_DIR}/arm64-libs
      CACHE PATH "Where the arm64 libraries of the tests are fetched and unpacked")
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-sysroot ${QUIBLTON_ARM64_FETCH_DIR}
    RESULT_VARIABLE quiblton_sysroot_status)
  if(NOT quiblton_sysroot_status EQUAL 0)
    message(FATAL_ERROR "scripts/arm64-sysroot failed: ${quiblton_sysroot_status}")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUIBLTON_ARM64_FETCH_DIR}/sysroot)
  set(ENV{PKG_CONFIG_LIBDIR} ${QUIBLTON_ARM64_FETCH_DIR}/sysroot/usr/lib/aarch64-linux-gnu/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUIBLTON_ARM64_FETCH_DIR}/sysroot)
endif()

# The package's dependencies come from the symbols files of the arm64
# runtime packages that scripts/arm64-sysroot fetched (dpkg-shlibdeps knows
# only this machine's packages, where these libraries are the cross
# toolchain's).
if(NOT quiblton_in_try_compile)
  # The hand-written list an earlier version of this file left in the cache.
  if(QUIBLTON_DEB_DEPENDS STREQUAL "libc6 (>= 2.34), libgcc-s1 (>= 4.5), libstdc++6 (>= 5)")
    unset(QUIBLTON_DEB_DEPENDS CACHE)
  endif()
  set(QUIBLTON_DEB_SYMBOLS ${QUIBLTON_ARM64_FETCH_DIR}/symbols/libc6.symbols
      ${QUIBLTON_ARM64_FETCH_DIR}/symbols/libstdc++6.symbols
      ${QUIBLTON_ARM64_FETCH_DIR}/symbols/libgcc-s1.symbols)
endif()
