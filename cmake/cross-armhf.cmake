# ARMv7-A hard-float: NEON with VFPv3 only, so it runs on Cortex-A7, A9 and A53 in 32-bit mode.
set(PN_ARCH armhf)
set(PN_TRIPLE arm-linux-gnueabihf)
set(PN_QEMU qemu-arm-static)
set(PN_ARCH_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard -mtune=cortex-a7")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
