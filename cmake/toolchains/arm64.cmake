# 64-bit ARM (Raspberry Pi 3/4/5 and Zero 2 with a 64-bit system):
#   cmake -S . -B build/arm64 --toolchain cmake/toolchains/arm64.cmake
set(KESTRUP_CROSS_TRIPLET aarch64-linux-gnu)
set(KESTRUP_CROSS_DEBIAN_ARCH arm64)
set(KESTRUP_CROSS_PROCESSOR aarch64)
set(KESTRUP_CROSS_QEMU_NAME aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
