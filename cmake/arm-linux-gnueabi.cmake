# Cross build for the console's 32-bit ARM core with Debian's
# arm-linux-gnueabi compiler and the armel builds of the libraries.
#
# KESK_ARM_SYSROOT: a folder holding the armel packages (libc6-dev, the
# -dev packages of the dependencies) as an unpacked root file system, as
# tools/arm-test.sh makes it. Left empty, the armel multiarch packages
# installed on this machine itself are used.
#
# Programs built here run on a PC under qemu-arm user emulation (CTest and
# the test discovery go through CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# GCC notes on every std::vector of 64-bit values that their argument
# passing changed in GCC 7.1; nothing here mixes code from before it.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")

# The toolchain file is read again for every check; the cache and the
# environment carry the choice through them.
if(NOT DEFINED KESK_ARM_SYSROOT AND DEFINED ENV{KESK_ARM_SYSROOT})
  set(KESK_ARM_SYSROOT "$ENV{KESK_ARM_SYSROOT}")
endif()
set(KESK_ARM_SYSROOT "${KESK_ARM_SYSROOT}" CACHE PATH "unpacked armel root file system (empty: this machine's armel packages)")
set(ENV{KESK_ARM_SYSROOT} "${KESK_ARM_SYSROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESK_ARM_SYSROOT)

set(_kesk_root "${KESK_ARM_SYSROOT}")
if(_kesk_root STREQUAL "")
  set(_kesk_root "/")
else()
  set(CMAKE_SYSROOT "${_kesk_root}")
endif()

set(CMAKE_FIND_ROOT_PATH "${_kesk_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the armel .pc files only, never the PC's own.
set(ENV{PKG_CONFIG_LIBDIR} "${_kesk_root}/usr/lib/arm-linux-gnueabi/pkgconfig:${_kesk_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  # Shared libraries of the sysroot name their own dependencies by their
  # run-time paths; the linker looks for those inside the sysroot.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
         " -Wl,-rpath-link,${CMAKE_SYSROOT}/lib/arm-linux-gnueabi"
         " -Wl,-rpath-link,${CMAKE_SYSROOT}/usr/lib/arm-linux-gnueabi")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT
         " -Wl,-rpath-link,${CMAKE_SYSROOT}/lib/arm-linux-gnueabi"
         " -Wl,-rpath-link,${CMAKE_SYSROOT}/usr/lib/arm-linux-gnueabi")
endif()

# Python modules: the PC's interpreter finds its way, but the headers and
# the module name must be the armel interpreter's.
file(GLOB _kesk_python_include LIST_DIRECTORIES true "${_kesk_root}/usr/include/python3.[0-9]*")
if(_kesk_python_include)
  list(GET _kesk_python_include 0 _kesk_python_include)
  set(Python3_INCLUDE_DIR "${_kesk_python_include}" CACHE PATH "")
endif()

find_program(KESK_QEMU_ARM qemu-arm)
if(KESK_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KESK_QEMU_ARM};-L;${_kesk_root}")
endif()
