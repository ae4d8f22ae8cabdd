# 32-bit ARM with hardware floating point (Raspberry Pi OS's 32-bit system,
# Debian's armhf: ARMv7 and up):
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/armhf.cmake
set(KESTRUP_CROSS_TRIPLET arm-linux-gnueabihf)
set(KESTRUP_CROSS_DEBIAN_ARCH armhf)
set(KESTRUP_CROSS_PROCESSOR armv7l)
set(KESTRUP_CROSS_QEMU_NAME arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
