# A Debian multiarch cross build: the triplet's compilers
# (g++-TRIPLET), the target's libraries and headers from its :ARCH -dev
# packages, found through the triplet's pkg-config directories, and the
# target's programs run under qemu-user where the build runs one (the test
# discovery). Included by arm64.cmake and armhf.cmake, which name the
# triplet, Debian's architecture and the processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KESTRUP_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KESTRUP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRUP_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KESTRUP_CROSS_TRIPLET})

# Multiarch puts the target's libraries beside the machine's own, under
# /usr: programs (ppdc, the build's helpers) come from the machine, libraries
# and headers only from the target's directories.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRUP_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KESTRUP_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The packages name the target's architecture; dpkg-shlibdeps reads the
# target's libraries with its objdump.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KESTRUP_CROSS_DEBIAN_ARCH})

find_program(KESTRUP_CROSS_QEMU NAMES qemu-${KESTRUP_CROSS_QEMU_NAME}-static qemu-${KESTRUP_CROSS_QEMU_NAME})
if(KESTRUP_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRUP_CROSS_QEMU})
endif()
