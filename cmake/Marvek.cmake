# Shared build rules. Every libs/<name> folder calls marvek_library(); programs call
# marvek_program(); cross-program tests call marvek_test().

set(MARVEK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Werror)

function(_marvek_common target)
  target_compile_options(${target} PRIVATE ${MARVEK_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
endfunction()

# marvek_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...]
#                [TEST_ENVIRONMENT <NAME=value>])
# Builds libs/<name>/**/*.cpp (without *_test.cpp) into the static library marvek::<name>, and
# libs/<name>/**/*_test.cpp into one GoogleTest program labelled `unit`, its tests run with
# TEST_ENVIRONMENT.
function(marvek_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  set(target marvek_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    _marvek_common(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(marvek::${name} ALIAS ${target})

  if(MARVEK_TESTS AND tests)
    set(labels unit)
    if(ARG_TEST_LABELS)
      set(labels ${ARG_TEST_LABELS})
    endif()
    add_executable(${target}_test ${tests})
    _marvek_common(${target}_test)
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock_main)
    gtest_discover_tests(${target}_test
      PROPERTIES LABELS "${labels}" ENVIRONMENT "${ARG_TEST_ENVIRONMENT}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# marvek_program(<target> OUTPUT_NAME <name> SOURCES <files>... [DEPS <targets>...])
function(marvek_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _marvek_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  # Workers are found next to the desktop program, so every program lands in one folder.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# marvek_test(<target> SOURCES <files>... [DEPS <targets>...] LABELS <label>...)
# A GoogleTest program under tests/ that starts processes or servers.
function(marvek_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _marvek_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  target_compile_definitions(${target} PRIVATE
    MARVEK_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    MARVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# marvek_bench(<target> SOURCES <files>... [DEPS <targets>...])
function(marvek_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _marvek_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# marvek_fuzz(<target> SOURCES <files>... [DEPS <targets>...]); its seeds live in
# fuzz/corpus/<target>/.
function(marvek_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _marvek_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
