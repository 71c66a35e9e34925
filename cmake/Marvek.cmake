# Shared build rules. Every libs/<name> folder calls marvek_library(); programs call
# marvek_program(); cross-program tests call marvek_test().

set(MARVEK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Werror)
# GCC 12 reports out-of-bounds and overflowing copies inside libstdc++'s string construction
# that cannot happen (a known fault of these warnings once a literal longer than the small-string
# buffer is inlined, as it is with the precompiled headers); clang's checks and AddressSanitizer
# remain.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND MARVEK_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
    -Wno-restrict)
endif()

# marvek_precompiled_headers(): the two header sets every target reuses (cmake/pch/), built once
# per build folder. A target whose flags differ from them must set SKIP_PRECOMPILE_HEADERS.
function(marvek_precompiled_headers)
  if(NOT MARVEK_PCH)
    return()
  endif()
  add_library(marvek_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_compile_options(marvek_pch PRIVATE ${MARVEK_WARNINGS})
  target_link_libraries(marvek_pch PRIVATE
    fmt::fmt tl::expected Boost::headers nlohmann_json::nlohmann_json)
  target_precompile_headers(marvek_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/common.hpp)
  if(MARVEK_TESTS)
    add_library(marvek_pch_test STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
    target_compile_options(marvek_pch_test PRIVATE ${MARVEK_WARNINGS})
    target_link_libraries(marvek_pch_test PRIVATE
      fmt::fmt tl::expected Boost::headers nlohmann_json::nlohmann_json GTest::gmock)
    target_precompile_headers(marvek_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/test.hpp)
  endif()
endfunction()

# marvek_qt_precompiled_headers(): the same two header sets built as Qt wants its users built
# (position-independent code, not executable code), for the targets that link Qt. Called where
# Qt is found.
function(marvek_qt_precompiled_headers)
  if(NOT MARVEK_PCH)
    return()
  endif()
  add_library(marvek_pch_qt STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_compile_options(marvek_pch_qt PRIVATE ${MARVEK_WARNINGS})
  target_link_libraries(marvek_pch_qt PRIVATE
    fmt::fmt tl::expected Boost::headers nlohmann_json::nlohmann_json Qt6::Core)
  target_precompile_headers(marvek_pch_qt PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/common.hpp)
  if(MARVEK_TESTS)
    add_library(marvek_pch_qt_test STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
    target_compile_options(marvek_pch_qt_test PRIVATE ${MARVEK_WARNINGS})
    target_link_libraries(marvek_pch_qt_test PRIVATE
      fmt::fmt tl::expected Boost::headers nlohmann_json::nlohmann_json GTest::gmock Qt6::Core)
    target_precompile_headers(marvek_pch_qt_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/test.hpp)
  endif()
endfunction()

# Whether <target> links Qt, directly or through the libraries it links.
function(_marvek_links_qt target result)
  set(found FALSE)
  set(pending ${target})
  set(seen "")
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt6::")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(kind ${current} TYPE)
    set(links "")
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${current} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "[$<>]")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# marvek_route_precompiled_headers(): once every target exists, the ones that link Qt reuse the
# Qt-fitting header sets. Called at the end of the top-level list.
function(marvek_route_precompiled_headers)
  if(NOT TARGET marvek_pch_qt)
    return()
  endif()
  get_property(users GLOBAL PROPERTY MARVEK_PCH_USERS)
  foreach(target IN LISTS users)
    get_target_property(skip ${target} DISABLE_PRECOMPILE_HEADERS)
    _marvek_links_qt(${target} uses_qt)
    if(NOT uses_qt OR skip)
      continue()
    endif()
    get_target_property(is_test ${target} MARVEK_PCH_TEST)
    if(is_test)
      set(source marvek_pch_qt_test)
    else()
      set(source marvek_pch_qt)
    endif()
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${source})
    add_dependencies(${target} ${source})
  endforeach()
endfunction()

# _marvek_common(<target> [TEST]): warnings, the include root and the precompiled headers.
function(_marvek_common target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${MARVEK_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
  if(MARVEK_PCH)
    set_property(GLOBAL APPEND PROPERTY MARVEK_PCH_USERS ${target})
    set_property(TARGET ${target} PROPERTY MARVEK_PCH_TEST ${ARG_TEST})
    # The headers were built with fmt's shared-library define: every user has it, and a target
    # that still does not fit them compiles without them, with a warning, instead of failing.
    target_compile_definitions(${target} PRIVATE FMT_SHARED)
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
    if(ARG_TEST)
      target_precompile_headers(${target} REUSE_FROM marvek_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM marvek_pch)
    endif()
  endif()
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
    _marvek_common(${target}_test TEST)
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

# marvek_build_paths(<target> <NAME> <path>...): folders and programs a test or benchmark reads,
# as macros of a generated "build_paths.hpp" that only the sources including it depend on. Compile
# definitions would put absolute paths on every command line of the target, which the compiler
# cache hashes, so each of its sources would be compiled again in every other checkout.
function(marvek_build_paths target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/build_paths/${target})
  get_target_property(known ${target} MARVEK_BUILD_PATHS)
  if(NOT known)
    target_include_directories(${target} PRIVATE ${dir})
    file(GENERATE OUTPUT ${dir}/build_paths.hpp CONTENT
      "// Generated by CMake for ${target}.\n#pragma once\n$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},MARVEK_BUILD_PATHS>>,\n>\n")
  endif()
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name value)
    set_property(TARGET ${target} APPEND PROPERTY MARVEK_BUILD_PATHS "#define ${name} \"${value}\"")
  endwhile()
endfunction()

# marvek_test(<target> SOURCES <files>... [DEPS <targets>...] LABELS <label>...)
# A GoogleTest program under tests/ that starts processes or servers.
function(marvek_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _marvek_common(${target} TEST)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  marvek_build_paths(${target}
    MARVEK_BIN_DIR "${PROJECT_BINARY_DIR}/bin"
    MARVEK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  marvek_discover_tests(${target} LABELS ${ARG_LABELS})
endfunction()

# marvek_discover_tests(<target> LABELS <labels>...): registers a GoogleTest program's tests.
# A build that runs only unit tests and peer tests that are not slow (the sanitizer build:
# MARVEK_WHOLE_PROGRAM_TESTS off) leaves every other test program out of its default build.
function(marvek_discover_tests target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  set(runs FALSE)
  if("unit" IN_LIST ARG_LABELS OR ("peer" IN_LIST ARG_LABELS AND NOT "slow" IN_LIST ARG_LABELS))
    set(runs TRUE)
  endif()
  if(NOT runs AND NOT MARVEK_WHOLE_PROGRAM_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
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
# fuzz/corpus/<target>/. With MARVEK_FUZZ it is a libFuzzer program (clang); with
# MARVEK_FUZZ_SEEDS a plain program that runs every seed once, registered as a `unit` test.
function(marvek_fuzz target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(MARVEK_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/seed_runner.cpp)
  endif()
  _marvek_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(NOT MARVEK_FUZZ AND MARVEK_TESTS)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
    if(EXISTS ${corpus})
      add_test(NAME ${target}.Seeds COMMAND ${target} ${corpus})
    else()
      add_test(NAME ${target}.Seeds COMMAND ${target})
    endif()
    set_tests_properties(${target}.Seeds PROPERTIES LABELS unit)
  endif()
endfunction()

# marvek_unity_sources(<out-var> <name> <include-root> <sources>...): the sources, joined into
# files of MARVEK_UNITY_BATCH sources each that include them by their path below <include-root>
# (which must be on the include path), written below the build folder only when their text
# changes. Sources of one program that share most of their headers compile several times faster
# together, since the headers are parsed, instantiated and compiled once per file instead of once
# per source. The relative paths keep the files alike in every clone, for the compiler cache.
# Joined sources must not declare the same names in a namespace they share (anonymous
# namespaces of one file are one namespace); the compile of such a file says which ones.
#
# A source that reads the target's generated build_paths.hpp, directly or through a header below
# <include-root>, misses the cache in every other clone (the paths in it differ): such sources
# are joined only with each other, so that the rest stay cached.
set(MARVEK_UNITY_BATCH 8 CACHE STRING "Sources per joined file (0: no joining)")
function(marvek_unity_sources out name root)
  set(sources ${ARGN})
  if(NOT MARVEK_UNITY_BATCH OR MARVEK_UNITY_BATCH LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  _marvek_build_path_headers(markers ${root})
  set(plain)
  set(path_users)
  foreach(source IN LISTS sources)
    _marvek_includes_any(uses ${source} "${markers}")
    if(uses)
      list(APPEND path_users ${source})
    else()
      list(APPEND plain ${source})
    endif()
  endforeach()
  set(result)
  set(index 0)
  foreach(group IN ITEMS plain path_users)
    list(SORT ${group})
    list(LENGTH ${group} length)
    set(start 0)
    while(start LESS length)
      list(SUBLIST ${group} ${start} ${MARVEK_UNITY_BATCH} batch)
      set(text "")
      foreach(source IN LISTS batch)
        file(RELATIVE_PATH relative ${root} ${source})
        string(APPEND text "#include \"${relative}\"\n")
      endforeach()
      set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      list(APPEND result ${file})
      math(EXPR index "${index} + 1")
      math(EXPR start "${start} + ${MARVEK_UNITY_BATCH}")
    endwhile()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# _marvek_includes_any(<out-var> <file> <headers>): whether the file includes one of the headers
# (paths as written in an include).
function(_marvek_includes_any out file headers)
  file(STRINGS ${file} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    if(included IN_LIST headers)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# _marvek_build_path_headers(<out-var> <root>): "build_paths.hpp" and every header below <root>
# that includes it, directly or through another such header, as included from <root>.
function(_marvek_build_path_headers out root)
  file(GLOB_RECURSE headers ${root}/*.hpp)
  set(markers build_paths.hpp)
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH relative ${root} ${header})
      if(relative IN_LIST markers)
        continue()
      endif()
      _marvek_includes_any(uses ${header} "${markers}")
      if(uses)
        list(APPEND markers ${relative})
        set(changed TRUE)
      endif()
    endforeach()
  endwhile()
  set(${out} ${markers} PARENT_SCOPE)
endfunction()

# marvek_unity_target(<target>): what a target built from joined sources needs. GCC warns of a
# type with linkage that holds one from an anonymous namespace unless that namespace is in the
# main file, which the joined sources no longer are; and with more code inlined together its
# "may be used uninitialized" guesses about moved std::variant and std::optional members turn
# false (these are test programs; the code they test keeps the warning).
# A joined file takes about 3 GB to compile: at most MARVEK_UNITY_JOBS of them run at once.
function(marvek_unity_target target)
  if(NOT MARVEK_UNITY_BATCH OR MARVEK_UNITY_BATCH LESS 2)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage -Wno-maybe-uninitialized)
  endif()
  if(MARVEK_UNITY_JOBS)
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE marvek_unity)
  endif()
endfunction()
