# Flags every target of the project shares, host and firmware alike.
#
# -ffp-contract=off: the board-less build and the chip must round every float operation the same
# way, so no fused multiply-add may be formed behind our back.
#
# Warnings are errors where MICBOARD_WERROR is on: the presets CI builds turn it on; a build with
# another compiler version can still finish, its new warnings shown.
option(MICBOARD_WERROR "Treat warnings as errors" OFF)
add_library(micboard_flags INTERFACE)
target_compile_features(micboard_flags INTERFACE cxx_std_20)
target_compile_options(micboard_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align $<$<BOOL:${MICBOARD_WERROR}>:-Werror>
    -ffp-contract=off
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>
    # GCC 12 misreads std::string concatenation at -O3 as an overlapping memcpy.
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
    # The kernels' share tables are computed at compile time, beyond Clang's default step budget.
    $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fconstexpr-steps=200000000>)

option(MICBOARD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MICBOARD_SANITIZE)
    target_compile_options(micboard_flags INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(micboard_flags INTERFACE -fsanitize=address,undefined)
endif()

# The fuzz preset: every target instrumented for libFuzzer, with both sanitizers (clang only).
option(MICBOARD_FUZZ "Build the fuzz targets in tests/fuzz" OFF)
if(MICBOARD_FUZZ)
    target_compile_options(micboard_flags INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    target_link_options(micboard_flags INTERFACE -fsanitize=address,undefined)
endif()

# Firmware-side code: no exceptions, no RTTI, and no value narrowed without a cast.
add_library(micboard_firmware_flags INTERFACE)
target_link_libraries(micboard_firmware_flags INTERFACE micboard_flags)
target_compile_options(micboard_firmware_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti> -Wconversion)
