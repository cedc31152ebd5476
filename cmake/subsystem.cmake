# qv_netns_test(<target> [ARGS netns-run options...])
# Registers a test executable that needs network namespaces: ctest runs it as
# one test, labelled netns, through scripts/netns-run --addresses (plus ARGS,
# such as --host NAME=ADDRESS). Where namespaces cannot be made it fails with
# the reason; it is never skipped.
function(qv_netns_test target)
  cmake_parse_arguments(QV "" "" "ARGS" ${ARGN})
  add_test(NAME ${target}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run --addresses ${QV_ARGS} -- $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS netns ENVIRONMENT "QV_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# qv_subsystem(<name> [DEPS targets...] [TEST_DEPS targets...] [NETNS_ARGS options...])
# One static library per native folder: every *.cc beside this CMakeLists.txt
# except *_test.cc goes into qv_<name>; the *_test.cc files form
# qv_<name>_tests, whose GoogleTest cases are registered one by one with CTest.
# The *_netns_test.cc files form qv_<name>_netns_tests, run through
# scripts/netns-run (see qv_netns_test).
function(qv_subsystem name)
  cmake_parse_arguments(QV "" "" "DEPS;TEST_DEPS;NETNS_ARGS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  file(GLOB _netns_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_netns_test.cc")
  set(_srcs ${_all})
  if(_tests)
    list(REMOVE_ITEM _srcs ${_tests})
  endif()
  if(_netns_tests)
    list(REMOVE_ITEM _tests ${_netns_tests})
  endif()
  if(_srcs)
    add_library(qv_${name} STATIC ${_srcs})
    target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/native)
    target_link_libraries(qv_${name} PUBLIC ${QV_DEPS})
  else()
    add_library(qv_${name} INTERFACE)
    target_include_directories(qv_${name} INTERFACE ${PROJECT_SOURCE_DIR}/native)
    target_link_libraries(qv_${name} INTERFACE ${QV_DEPS})
  endif()
  if(_tests)
    add_executable(qv_${name}_tests ${_tests})
    target_link_libraries(qv_${name}_tests PRIVATE qv_${name} ${QV_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(qv_${name}_tests PRIVATE
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(qv_${name}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(_netns_tests)
    add_executable(qv_${name}_netns_tests ${_netns_tests})
    target_link_libraries(qv_${name}_netns_tests PRIVATE qv_${name} ${QV_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(qv_${name}_netns_tests PRIVATE
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    qv_netns_test(qv_${name}_netns_tests ARGS ${QV_NETNS_ARGS})
  endif()
endfunction()
