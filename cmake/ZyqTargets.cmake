# Helpers shared by the folders' CMakeLists files.

# zyq_library(NAME SOURCES... [DEPS targets...]) makes the static library zyq_NAME
# whose headers are included as "NAME/file.h" from src/.
function(zyq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zyq_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zyq_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zyq_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zyq_test(NAME [NPM_REGISTRY] SOURCES... DEPS... [LABELS ...]) adds one
# GoogleTest executable registered with ctest under the given labels (unit by
# default). NPM_REGISTRY gives its tests one registry host for the whole run
# (tests/support/npm_registry/registry_host.js) instead of a verdaccio per test.
function(zyq_test name)
  cmake_parse_arguments(ARG "NPM_REGISTRY" "" "SOURCES;DEPS;LABELS" ${ARGN})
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
  set(shared_properties)
  if(ARG_NPM_REGISTRY)
    zyq_npm_registry_host(${name} "${ARG_LABELS}")
    set(shared_properties FIXTURES_REQUIRED ${name}_npm_registry
        ENVIRONMENT "ZYQ_TEST_NPM_REGISTRY_HOST=${CMAKE_CURRENT_BINARY_DIR}/${name}.npm-registry")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${limit} ${shared_properties})
endfunction()

# The registry host of the test program NAME: started before its first test
# and stopped after its last one, as a ctest fixture. A test reaches it through
# the state file that ZYQ_TEST_NPM_REGISTRY_HOST names.
function(zyq_npm_registry_host name labels)
  find_program(ZYQ_NODE node REQUIRED)
  set(host ${CMAKE_SOURCE_DIR}/tests/support/npm_registry/registry_host.js)
  set(state ${CMAKE_CURRENT_BINARY_DIR}/${name}.npm-registry)
  add_test(NAME ${name}_npm_registry_start COMMAND ${ZYQ_NODE} ${host} start ${state})
  add_test(NAME ${name}_npm_registry_stop COMMAND ${ZYQ_NODE} ${host} stop ${state})
  set_tests_properties(${name}_npm_registry_start PROPERTIES
    FIXTURES_SETUP ${name}_npm_registry LABELS "${labels}" TIMEOUT 120)
  set_tests_properties(${name}_npm_registry_stop PROPERTIES
    FIXTURES_CLEANUP ${name}_npm_registry LABELS "${labels}" TIMEOUT 120)
endfunction()
