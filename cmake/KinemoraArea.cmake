# Area targets named as dependencies resolve at generate time and are dropped
# when that area has no sources yet, so areas can land in any order.
function(kinemora_optional_areas out)
  set(result "")
  foreach(dep ${ARGN})
    if(dep MATCHES "^kinemora_")
      list(APPEND result "$<TARGET_NAME_IF_EXISTS:${dep}>")
    else()
      list(APPEND result "${dep}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# kinemora_add_area(NAME SOURCES <files> DEPS <targets>)
# Declares the static library kinemora_<NAME> for one area of src/kinemora.
# Headers are included as <kinemora/...>, so every area sees the same root.
function(kinemora_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target kinemora_${name})
  if(NOT A_SOURCES)
    return()  # an area folder whose first sources have not landed yet
  endif()
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  kinemora_optional_areas(_deps ${A_DEPS})
  target_link_libraries(${target} PUBLIC ${_deps} PRIVATE ${A_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY KINEMORA_AREAS ${target})
endfunction()

# kinemora_add_tests(NAME SOURCES <files> DEPS <targets>)
# One GoogleTest executable per area, each case a ctest test.
function(kinemora_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target kinemora_${name}_tests)
  if(NOT A_SOURCES OR NOT TARGET kinemora_${name})
    return()
  endif()
  add_executable(${target} ${A_SOURCES})
  kinemora_optional_areas(_deps ${A_DEPS})
  target_link_libraries(${target} PRIVATE ${_deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    KINEMORA_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KINEMORA_DATA_DIR=${CMAKE_SOURCE_DIR}/data")
endfunction()

# kinemora_glob_area(NAME DEPS <targets> PRIVATE_DEPS <targets>)
# An area made of every .cpp in its folder; deps that are areas not built yet
# are dropped so an area can land before the ones it will use.
function(kinemora_glob_area name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  kinemora_add_area(${name} SOURCES ${_sources} DEPS ${A_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS})
endfunction()

# kinemora_glob_tests(NAME DEPS <targets>): every test_*.cpp of the folder.
function(kinemora_glob_tests name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  kinemora_add_tests(${name} SOURCES ${_sources} DEPS kinemora_${name} ${A_DEPS})
endfunction()
