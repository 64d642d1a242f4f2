# The initial cache of the fuzzing build: the whole project built by clang with AddressSanitizer
# and UndefinedBehaviorSanitizer, and instrumented for libFuzzer's coverage so that its guidance
# reaches our own code. Used as: cmake -C fuzz/fuzz-build.cmake -S . -B build-fuzz -G Ninja
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
# Without -DNDEBUG: an assertion that fails is a finding.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g" CACHE STRING "")
set(CMAKE_CXX_FLAGS
    "-fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
    CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined" CACHE STRING "")
set(NIVELUX_FUZZ ON CACHE BOOL "")
set(NIVELUX_BUILD_TESTS OFF CACHE BOOL "")
set(NIVELUX_BUILD_BENCH OFF CACHE BOOL "")
# Debian's Orthanc, which loads the plugin, carries no sanitizer runtime.
set(NIVELUX_BUILD_ORTHANC OFF CACHE BOOL "")
