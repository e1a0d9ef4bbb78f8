# Project-wide compile settings and the helpers every folder uses.

add_library(corvane_options INTERFACE)
target_include_directories(corvane_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(corvane_options INTERFACE -Wall -Wextra -Wpedantic)
if(CORVANE_WERROR)
  target_compile_options(corvane_options INTERFACE -Werror)
endif()
# Boost 1.74's Asio still touches a few deprecated bits; keep the noise out.
target_compile_definitions(corvane_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ALLOW_DEPRECATED_HEADERS)

if(CORVANE_SANITIZE)
  target_compile_options(corvane_options INTERFACE -fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(corvane_options INTERFACE -fsanitize=${CORVANE_SANITIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Sanitizer instrumentation makes GCC's flow analysis report uninitialised reads inside the
    # standard library (std::regex, std::function) that are not there.
    target_compile_options(corvane_options INTERFACE -Wno-maybe-uninitialized)
  endif()
  if(CORVANE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that TSan cannot see Asio's atomic_thread_fence; the fences are paired with atomics it does see.
    target_compile_options(corvane_options INTERFACE -Wno-error=tsan -Wno-tsan)
  endif()
endif()
if(CORVANE_FUZZ)
  # Instrument everything for coverage; only the fuzz executables link the fuzzer main.
  target_compile_options(corvane_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(corvane_options INTERFACE -fsanitize=address,undefined)
endif()

# corvane_library(NAME folder_lib DEPS ...): every .cpp directly in the folder.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC corvane_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvane_tests(NAME DEPS ...): tests/*.cpp become NAME_unit (label unit),
# tests/integration/*.cpp become NAME_integration (label integration).
function(corvane_tests name)
  if(NOT CORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  include(GoogleTest)
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(unit)
    add_executable(${name}_unit ${unit})
    target_link_libraries(${name}_unit PRIVATE ${ARG_DEPS} corvane_testsupport GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_unit PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
    if(NOT TARGET unit_tests)
      add_custom_target(unit_tests)
    endif()
    add_dependencies(unit_tests ${name}_unit)
  endif()
  file(GLOB integration CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp)
  if(integration)
    add_executable(${name}_integration ${integration})
    target_link_libraries(${name}_integration PRIVATE ${ARG_DEPS} corvane_testsupport GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_integration PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

set(CORVANE_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in its smoke test")

# corvane_fuzzer(NAME SOURCE DEPS ...): a libFuzzer executable with its seed corpus in fuzz/corpus/NAME.
function(corvane_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # New inputs go to the scratch corpus in the build tree; the seeds in the source tree are only read.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${name}_smoke
    COMMAND ${name} -max_total_time=${CORVANE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            ${scratch} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz)
endfunction()
