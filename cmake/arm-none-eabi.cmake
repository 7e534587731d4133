# Cross toolchain for the board: Debian's arm-none-eabi GCC with newlib-nano, for the STM32WB55's
# Cortex-M4 core with its single-precision FPU (hard-float calling convention).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")

# There is no operating system to link a test program for: compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MICBOARD_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard")

# One section per function and object so that the link drops what nothing uses; per-function stack
# figures (.su) and call graphs (.ci) next to every object for the image's stack report.
set(CMAKE_C_FLAGS_INIT
    "${MICBOARD_CPU_FLAGS} -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_ASM_FLAGS_INIT "${MICBOARD_CPU_FLAGS}")

# newlib-nano without nosys: the firmware provides the low-level hooks (_write, _sbrk, ...) itself,
# so a missing one is a link error rather than a silent stub. printf's "%f" needs _printf_float
# pulled in explicitly with nano.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${MICBOARD_CPU_FLAGS} --specs=nano.specs -u _printf_float -Wl,--gc-sections")

# Headers and libraries come from the cross toolchain only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
