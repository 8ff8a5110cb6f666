# The fuzz build: the product's sources compiled by clang with libFuzzer's coverage hooks,
# AddressSanitizer and UndefinedBehaviorSanitizer; any sanitizer report ends the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELMORA_FUZZ needs clang with libFuzzer: -DCMAKE_CXX_COMPILER=clang++-16")
endif()
# clang 16 implements the conditionally trivial members libstdc++ 12's <expected> needs but
# still announces the older concepts level, which hides std::expected.
add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
# Boost 1.74 looks for clang's coroutines under their pre-standard name.
add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1)
set(VELMORA_BUILD_TESTS OFF)
set(VELMORA_BUILD_BENCH OFF)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
