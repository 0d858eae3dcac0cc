# Linux on 32-bit ARM with hardware floating point (a Raspberry Pi under a 32-bit system),
# with Debian's cross compiler (g++-arm-linux-gnueabihf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BANDIX_TRIPLET arm-linux-gnueabihf)
set(BANDIX_QEMU_CPU arm)
set(BANDIX_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
