# The fuzz build (QM_BUILD_FUZZ, what `make fuzz` configures in build/fuzz with CC=clang-16
# CXX=clang++-16): every library of the tree and the fuzz targets compiled by clang 16 against
# libc++ (libstdc++ 12's <expected> is not available to clang 16), with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation. The system libraries the
# targets reach (spng, turbojpeg, webp, tiff, libcrypto, uuid) are C libraries and take either
# standard library.
#
# libFuzzer's runtime archive (libfuzzer-16-dev) is built against libstdc++, so each target links
# it and then libstdc++ by name (fuzz/CMakeLists.txt). The two standard libraries never meet:
# nothing of libFuzzer's crosses into a target, and the target's code sees libc++ only.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "The fuzz build needs clang 16 (CC=clang-16 CXX=clang++-16), not "
    "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()
if(QM_BUILD_TESTS OR QM_BUILD_BENCH)
  message(FATAL_ERROR "The fuzz build compiles against libc++: configure it with "
    "-DQM_BUILD_TESTS=OFF (the tests and benchmarks link libraries built for libstdc++)")
endif()

# libcxx_compat.hpp brings what the tree uses of C++23 and libc++ 16 lacks. Clang ignores GCC's
# optimize attribute (the PNG encoder's filter choice asks GCC for -O3), and says so.
add_compile_options(-Wno-unknown-attributes -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined $<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>
  $<$<COMPILE_LANGUAGE:CXX>:-include${CMAKE_CURRENT_LIST_DIR}/libcxx_compat.hpp>)
add_link_options(-fsanitize=address,undefined $<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)

# The runtime archive beside the compiler's own libraries (/usr/lib/llvm-16/lib on Debian).
get_filename_component(QM_CLANG_BIN ${CMAKE_CXX_COMPILER} REALPATH)
get_filename_component(QM_CLANG_BIN ${QM_CLANG_BIN} DIRECTORY)
find_library(QM_LIBFUZZER_RUNTIME NAMES libFuzzer.a HINTS ${QM_CLANG_BIN}/../lib NO_DEFAULT_PATH
  REQUIRED)
