set(PN_ARCH arm64)
set(PN_TRIPLE aarch64-linux-gnu)
set(PN_QEMU qemu-aarch64-static)
set(PN_ARCH_FLAGS "")
# AArch64's static libraries alone come close to the 8 MiB budget; its cores are fast enough for
# size-optimised code of our own (8.36 MB at -O2, 8.16 MB at -Os).
set(PN_OPT -Os)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
