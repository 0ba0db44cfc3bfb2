# The fuzz build: every library compiled with clang's coverage hooks for
# libFuzzer and with AddressSanitizer and UndefinedBehaviorSanitizer, so that
# a harness sees (and stops at) what our code and JUCE do with hostile bytes.
# Debian's Qt, FFmpeg and TagLib are not instrumented. Configure it in a
# build folder of its own:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESKLIN_FUZZ=ON
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VESKLIN_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ in a build folder of its own")
endif()
if(VESKLIN_TSAN OR VESKLIN_ASAN)
  message(FATAL_ERROR "VESKLIN_FUZZ brings its own sanitizers: configure it without VESKLIN_TSAN and VESKLIN_ASAN")
endif()
set(VESKLIN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
add_compile_options(${VESKLIN_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g)
add_link_options(${VESKLIN_SANITIZERS})
