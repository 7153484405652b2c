# The suites' own code (every target under tests/: the test files, their fixtures and
# the programs they start) is built with QUILLET_TEST_CODE_FLAGS after the build
# type's flags: optimised enough for the suites' own loops, with line tables for the
# sanitizers' reports and a debugger's backtraces, at a fraction of the compile time
# of -O2 -g, which GoogleTest's and GoogleMock's templates make dear. The libraries
# under test, the programs we ship and the benchmarks keep the build type's flags.
set(QUILLET_TEST_CODE_FLAGS "-O1 -g1" CACHE STRING "Compile flags of the suites' own code (empty: the build type's)")

# The suites' programs link with lld where it is installed, several times quicker than
# the default linker at the debug information of the libraries they link.
find_program(QUILLET_LLD ld.lld)

# quillet_test_code()
# The flags and the linker above for every target of the calling folder and the
# folders below it.
macro(quillet_test_code)
  separate_arguments(quillet_test_code_flags UNIX_COMMAND "${QUILLET_TEST_CODE_FLAGS}")
  add_compile_options(${quillet_test_code_flags})
  if(QUILLET_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endmacro()

# quillet_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [PROPERTIES <ctest properties...>] [PROCESSES <n>])
# One GoogleTest executable. Each of its tests becomes one CTest test, in a process of
# its own; with PROCESSES the executable's tests run in <n> processes instead (CTest
# tests <name>, or <name>/1 ... <name>/<n>, which take the tests in turn), so that the
# tests of one process share what the suite sets up once (a print server, a service,
# a display) rather than each setting it up again. Such a suite's tests must not
# disturb each other. One test of it runs with its executable's --gtest_filter.
# In the sanitizer builds every test, and every program it starts, runs with the
# suppressions of cmake/sanitizers (libraries that are not ours): tsan.supp in the
# ThreadSanitizer build, lsan.supp for the leak check of the AddressSanitizer build.
# The sanitizer's table of the suppressions it used stays off standard error, which
# the suites compare with what a program writes there.
set(QUILLET_TEST_ENVIRONMENT)
if(QUILLET_SANITIZE_THREAD)
  set(QUILLET_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/tsan.supp:print_suppressions=0")
elseif(QUILLET_SANITIZE)
  set(QUILLET_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/sanitizers/lsan.supp:print_suppressions=0")
endif()

function(quillet_add_test name)
  cmake_parse_arguments(ARG "" "PROCESSES" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  quillet_test_precompiled_header(${name})
  set(props)
  if(QUILLET_TEST_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${QUILLET_TEST_ENVIRONMENT}")
  endif()
  if(ARG_PROPERTIES)
    list(APPEND props ${ARG_PROPERTIES})
  endif()
  if(NOT ARG_PROCESSES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    # The discovered tests take their properties through the command line of the
    # discovery, where a list of labels would be cut to its first label; they take
    # their labels from a script that CTest reads after the discovered list instead.
    if(ARG_LABELS)
      set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
      file(WRITE "${script}"
        "if(NOT \"\${${name}_TESTS}\" STREQUAL \"\")\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
    return()
  endif()
  set(tests ${name})
  if(ARG_PROCESSES GREATER 1)
    set(tests)
    foreach(number RANGE 1 ${ARG_PROCESSES})
      list(APPEND tests ${name}/${number})
    endforeach()
  endif()
  set(index 0)
  foreach(test IN LISTS tests)
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_property(TEST ${test} PROPERTY LABELS ${ARG_LABELS})
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${QUILLET_TEST_ENVIRONMENT})
    if(ARG_PROCESSES GREATER 1)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${ARG_PROCESSES} GTEST_SHARD_INDEX=${index})
    endif()
    if(ARG_PROPERTIES)
      set_tests_properties(${test} PROPERTIES ${ARG_PROPERTIES})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# quillet_test_precompiled_header(<target>)
# With clang (the sanitizer build) the suites' executables share one precompiled
# header: GoogleTest and the parts of the standard library that nearly every suite
# file includes, which take clang longer to read than most of those files take to
# compile. The target quillet_test_pch (tests/support) makes it, with the flags
# every suite file is compiled with; nothing of the project is in it, so that a change
# of ours never makes it again. g++ reads its own, several times larger, form of such
# a header hardly quicker than the headers themselves, and does without.
set(QUILLET_TEST_PCH OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUILLET_TEST_PCH ON)
endif()
set(QUILLET_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <optional> <regex> <set> <sstream> <stdexcept>
  <string> <string_view> <thread> <vector>)
function(quillet_test_precompiled_header target)
  if(QUILLET_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM quillet_test_pch)
  endif()
endfunction()

# quillet_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(quillet_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# quillet_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...>)
# One libFuzzer target (QUILLET_FUZZ, clang only; the top level adds AddressSanitizer
# and UndefinedBehaviorSanitizer). scripts/fuzz builds every target whose name ends
# in _fuzz and runs it for a fixed time, starting from the inputs in
# tests/<suite>/fuzz/seeds/<name> when there are some; the target fuzz_targets builds
# them all.
function(quillet_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# quillet_fuzz_coverage(<target>)
# With QUILLET_FUZZ a library is compiled with the fuzzers' coverage, so that the fuzz
# targets that drive it see its branches.
function(quillet_fuzz_coverage target)
  if(QUILLET_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# quillet_exempt_rapidjson_stacks(<files...>)
# RapidJSON 1.1's parser and writer stacks start as null pointers and add to them on
# their first push, a fault of the RapidJSON release Debian ships that
# UndefinedBehaviorSanitizer stops at. With clang, cmake/sanitizers/ubsan.ignorelist
# leaves out that one check in RapidJSON's own functions, wherever they are used;
# with another compiler, in the sanitizer and fuzz builds the files of the current
# folder named here, which parse or write JSON, leave it out whole.
if((QUILLET_SANITIZE OR QUILLET_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizers/ubsan.ignorelist)
endif()
function(quillet_exempt_rapidjson_stacks)
  if((QUILLET_SANITIZE OR QUILLET_FUZZ) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
  endif()
endfunction()
