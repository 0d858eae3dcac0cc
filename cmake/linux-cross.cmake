# What the Linux cross toolchains share: Debian's cross compiler for BANDIX_TRIPLET, the
# target's headers and libraries under /usr/BANDIX_TRIPLET, and qemu-user to run what is
# built (ctest runs the tests through CMAKE_CROSSCOMPILING_EMULATOR). BANDIX_DEBIAN_ARCH
# names the architecture of the Debian package; BANDIX_QEMU_OPTIONS, when set, the processor
# qemu-user emulates, and BANDIX_TARGET_OPTIONS the compiler's options for that processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BANDIX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BANDIX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${BANDIX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The emulated program's loader takes its libraries from the target's folder first: the
# host's cache of libraries may name others of the same architecture (its own 32-bit libc
# in /lib32, say), which do not match that loader.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${BANDIX_QEMU_CPU} ${BANDIX_QEMU_OPTIONS} -L /usr/${BANDIX_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${BANDIX_TRIPLET}/lib)
set(BANDIX_TARGET_LIBRARY_DIR /usr/${BANDIX_TRIPLET}/lib)
