# kinemora_add_area(NAME SOURCES <files> DEPS <targets>)
# Declares the static library kinemora_<NAME> for one area of src/kinemora.
# Headers are included as <kinemora/...>, so every area sees the same root.
function(kinemora_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target kinemora_${name})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY KINEMORA_AREAS ${target})
endfunction()

# kinemora_add_tests(NAME SOURCES <files> DEPS <targets>)
# One GoogleTest executable per area, each case a ctest test.
function(kinemora_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target kinemora_${name}_tests)
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    KINEMORA_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KINEMORA_DATA_DIR=${CMAKE_SOURCE_DIR}/data")
endfunction()
