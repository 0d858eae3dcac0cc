# Linux on 64-bit ARM (a Raspberry Pi 3 or later under a 64-bit system), with Debian's
# cross compiler (g++-aarch64-linux-gnu):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BANDIX_TRIPLET aarch64-linux-gnu)
set(BANDIX_QEMU_CPU aarch64)
set(BANDIX_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
