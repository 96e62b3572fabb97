# The flags of a DRELK_FUZZ build, added to drelk_options so the libraries under test carry the
# fuzzer's coverage instrumentation and the sanitizers; the targets add -fsanitize=fuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "DRELK_FUZZ needs CMAKE_CXX_COMPILER=clang++")
endif()
set(DRELK_FUZZ_IGNORE ${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt)
file(SHA1 ${DRELK_FUZZ_IGNORE} DRELK_FUZZ_IGNORE_HASH)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DRELK_FUZZ_IGNORE})
target_compile_options(drelk_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                       -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                       -fsanitize-coverage-ignorelist=${DRELK_FUZZ_IGNORE})
# Neither CMake nor ccache looks into the ignore list: its digest as a definition makes an edit
# of the list recompile everything.
target_compile_definitions(drelk_options INTERFACE DRELK_FUZZ_COVERAGE_IGNORE=${DRELK_FUZZ_IGNORE_HASH})
target_link_options(drelk_options INTERFACE -fsanitize=address,undefined)
