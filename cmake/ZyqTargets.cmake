# Helpers shared by the folders' CMakeLists files.

# zyq_library(NAME SOURCES... [DEPS targets...]) makes the static library zyq_NAME
# whose headers are included as "NAME/file.h" from src/.
function(zyq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zyq_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zyq_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zyq_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zyq_test(NAME SOURCES... DEPS... [LABELS ...]) adds one GoogleTest executable
# registered with ctest under the given labels (unit by default).
function(zyq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Each test has a time limit: a test that hangs fails on its own instead of
  # holding the whole run until the run's limit.
  if("integration" IN_LIST ARG_LABELS)
    set(limit 900)
  else()
    set(limit 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${limit})
endfunction()
