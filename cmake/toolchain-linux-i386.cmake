# Linux on 32-bit x86 PCs, with Debian's cross compiler (g++-i686-linux-gnu):
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BANDIX_TRIPLET i686-linux-gnu)
set(BANDIX_QEMU_CPU i386)
set(BANDIX_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
