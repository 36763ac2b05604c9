# Cross-compiling for a handheld: include from a per-architecture toolchain file that sets
# PN_TRIPLE, PN_QEMU and PN_ARCH_FLAGS. Everything is linked statically.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PN_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${PN_TRIPLE}-gcc)
# Section per function and garbage collection at link time keep the static executables small.
set(CMAKE_C_FLAGS_INIT "${PN_ARCH_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${PN_ARCH_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "${PN_ARCH_FLAGS}")
# PN_OPT (default -O2, not CMake's -O3): much smaller code; the hot packing loops ask for -O3
# themselves.
if(NOT PN_OPT)
  set(PN_OPT -O2)
endif()
set(CMAKE_C_FLAGS_RELEASE "${PN_OPT} -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "${PN_OPT} -DNDEBUG" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PN_QEMU})

get_filename_component(PN_CROSS_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(PN_DEPS "${PN_CROSS_ROOT}/build-cross/${PN_ARCH}/deps")
set(CMAKE_FIND_ROOT_PATH "${PN_DEPS}" /usr/${PN_TRIPLE} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${PN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${PN_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${PN_DEPS}/lib/pkgconfig:/usr/lib/${PN_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PLAYNOOK_STATIC ON CACHE BOOL "" FORCE)
# project() resets the library suffixes, so the static-only search is set after it.
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/static-libs.cmake")
