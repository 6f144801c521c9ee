# Shared build helpers: one library per package or platform layer, tests beside each.

# Our own code builds warning-free in every tree; third-party headers come in as system
# includes, so they do not take part.
set(KAVDRON_WARNINGS -Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers)

# The instrumentation changes what GCC's flow-based warnings see: with it, g++ 12 reports
# uninitialised members of moved-from optionals inside Asio's handlers and a mismatched
# delete of Asio's coroutine frames, none of which the plain build sees, and it rejects the
# atomic_thread_fence that libstdc++ and Asio use. Those three stay off in the sanitizer
# trees; everything else is still an error there.
if(KAVDRON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  list(APPEND KAVDRON_WARNINGS -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
endif()
if(KAVDRON_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KAVDRON_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # clang 14 cannot emit coroutines compiled with UBSan ("Cannot represent a difference
  # across sections"), so UBSan and coverage go only to sources without coroutines (the
  # parsers and renderers being fuzzed); every source gets ASan.
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kv_fuzz_coverage)
  if(NOT KAVDRON_FUZZ)
    return()
  endif()
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE)
    if(EXISTS ${path})
      file(READ ${path} text)
      string(REGEX MATCH "co_await|co_return|co_yield|awaitable|Task<|platform/runtime|sqlite/pool|shell/" coroutine "${text}")
      if(NOT coroutine)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-fsanitize=undefined,fuzzer-no-link")
      endif()
    endif()
  endforeach()
endfunction()
if(KAVDRON_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  list(APPEND KAVDRON_WARNINGS -Wno-maybe-uninitialized -Wno-tsan)
endif()

# Include paths. The repository root is not one: a package is reached only through its
# include/<package>/ folder, so reaching into another package's src/ fails to compile. The
# platform layers, the application, the tools and the shared test support are reached as
# "platform/...", "app/...", "tools/...", "tests/..." through a folder of links made here.
set(KV_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/kv-include)
file(MAKE_DIRECTORY ${KV_INCLUDE_ROOT})
foreach(top platform app tools tests bench)
  if(NOT EXISTS ${KV_INCLUDE_ROOT}/${top})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${top} ${KV_INCLUDE_ROOT}/${top} SYMBOLIC)
  endif()
endforeach()

# A target built in a package folder sees that package's include/ and src/ (and a test its
# tests/ folder too); the include/ folder is passed on to whoever links the library.
function(kv_package_includes name scope)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(leaf ${dir} NAME)
  if(leaf STREQUAL "tests")
    get_filename_component(dir ${dir} DIRECTORY)
  endif()
  target_include_directories(${name} ${scope} ${KV_INCLUDE_ROOT})
  if(EXISTS ${dir}/include)
    target_include_directories(${name} ${scope} ${dir}/include)
  endif()
  if(EXISTS ${dir}/src)
    target_include_directories(${name} PRIVATE ${dir}/src)
  endif()
endfunction()

# Shared test support every test and benchmark links: tests/support/temp_dir.hpp.
add_library(kv_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(kv_test_support PUBLIC ${KV_INCLUDE_ROOT})
target_compile_options(kv_test_support PRIVATE -Wall -Wextra)
set_target_properties(kv_test_support PROPERTIES EXCLUDE_FROM_ALL ON)

# kv_require(<target>...): stops the configuration with a clear message when a target this
# directory builds on is not defined, instead of leaving the directory out unnoticed.
function(kv_require)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${here} needs ${target}, which is not defined: add the directory or "
                          "package that provides it (see KAVDRON_DIRS in CMakeLists.txt and scripts/packages.txt)")
    endif()
  endforeach()
endfunction()

# kv_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  kv_fuzz_coverage(${KV_SOURCES})
  kv_package_includes(${name} PUBLIC)
  target_compile_options(${name} PRIVATE ${KAVDRON_WARNINGS})
  target_link_libraries(${name} PUBLIC ${KV_DEPS} PRIVATE ${KV_PRIVATE_DEPS})
endfunction()

# kv_test(<name> SOURCES ... [DEPS ...] [LABELS unit|integration|gui|tsan ...] [TIMEOUT s])
function(kv_test name)
  cmake_parse_arguments(KV "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT KV_LABELS)
    set(KV_LABELS unit)
  endif()
  if(NOT KV_TIMEOUT)
    set(KV_TIMEOUT 120)
  endif()
  add_executable(${name} ${KV_SOURCES})
  kv_package_includes(${name} PRIVATE)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  target_compile_options(${name} PRIVATE ${KAVDRON_WARNINGS})
  target_link_libraries(${name} PRIVATE ${KV_DEPS} kv_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${KV_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Discovery flattens a list given under PROPERTIES, so labels are set by a script that
  # runs after the discovered tests are defined.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_script}
    "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${KV_LABELS}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
endfunction()

# kv_bench(<name> SOURCES ... [DEPS ...])
function(kv_bench name)
  if(NOT KAVDRON_BENCH)
    return()
  endif()
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${KV_SOURCES})
  target_include_directories(${name} PRIVATE ${KV_INCLUDE_ROOT})
  target_compile_options(${name} PRIVATE ${KAVDRON_WARNINGS})
  target_link_libraries(${name} PRIVATE ${KV_DEPS} kv_test_support benchmark::benchmark Threads::Threads)
endfunction()

# kv_fuzz(<name> SOURCES ... [DEPS ...]): a libFuzzer target, built only in the fuzz tree.
# Its seed inputs live in fuzz/corpus/<name>/ beside the sources.
function(kv_fuzz name)
  if(NOT KAVDRON_FUZZ)
    return()
  endif()
  cmake_parse_arguments(KV "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KV_SOURCES})
  kv_fuzz_coverage(${KV_SOURCES})
  kv_package_includes(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE ${KV_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
