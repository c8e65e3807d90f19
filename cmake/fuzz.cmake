# The fuzzing build: every object gets libFuzzer's coverage instrumentation and the address and
# undefined-behaviour sanitizers; the fuzz targets alone link libFuzzer's driver (fuzz/).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZANVO_FUZZ needs clang (e.g. CC=clang-14 CXX=clang++-14)")
endif()
if(ZANVO_SANITIZE)
  message(FATAL_ERROR "ZANVO_FUZZ brings its own sanitizers; leave ZANVO_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
