# Linux on 32-bit ARM without hardware floating point, for ARMv6 (a Raspberry Pi 1 or Zero
# under a 32-bit system; every later Pi too), with Debian's cross compiler
# (g++-arm-linux-gnueabi). Its C library is built for ARMv5T and runs there; the program
# asks for ARMv6K, the first with the exclusive loads and stores of a byte that make the
# signal handlers' atomic flags free of locks. The tests run on the Pi 1's processor:
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-armel.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BANDIX_TRIPLET arm-linux-gnueabi)
set(BANDIX_QEMU_CPU arm)
set(BANDIX_QEMU_OPTIONS -cpu arm1176)
set(BANDIX_TARGET_OPTIONS -march=armv6kz)
set(BANDIX_DEBIAN_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
