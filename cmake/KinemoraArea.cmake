# kinemora_add_area(NAME SOURCES <files> DEPS <targets> PRIVATE_DEPS <targets>
#                   IMPLEMENTS <area targets>)
# Declares kinemora_<NAME>, one area of src/kinemora (listed in
# cmake/Areas.cmake): a static library, or an interface library while the
# area holds headers only. Headers are included as "kinemora/...", so every
# area sees the same root. The kinemora_<x> entries of DEPS and PRIVATE_DEPS
# are the areas it includes, no more and no fewer (cmake/AreaCheck.cmake);
# naming an area that is not built fails here.
# IMPLEMENTS: areas that declare functions this one defines (ingest declares
# load_step_assembly, ingest_step defines it); each of them links this area,
# with no include dependency in that direction.
function(kinemora_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS;IMPLEMENTS" ${ARGN})
  set(target kinemora_${name})
  if(NOT name IN_LIST KINEMORA_BUILT_AREAS)
    message(FATAL_ERROR "kinemora_add_area(${name}): '${name}' is not an area of cmake/Areas.cmake")
  endif()
  kinemora_dep_errors(_errors "area '${name}'" KINEMORA_BUILT_AREAS ${A_DEPS} ${A_PRIVATE_DEPS} ${A_IMPLEMENTS})
  kinemora_fail_on("dependencies of area '${name}'" ${_errors})
  if(A_SOURCES)
    add_library(${target} STATIC ${A_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
  endif()
  foreach(implemented IN LISTS A_IMPLEMENTS)
    if(NOT TARGET ${implemented})
      message(FATAL_ERROR "area '${name}' implements ${implemented}, which must be listed before it in cmake/Areas.cmake")
    endif()
    target_link_libraries(${implemented} PUBLIC ${target})
  endforeach()
  set(_declared "")
  foreach(dep IN LISTS A_DEPS A_PRIVATE_DEPS)
    if(dep MATCHES "^kinemora_(.+)$")
      list(APPEND _declared ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KINEMORA_DECLARED_${name} "${_declared}")
  set_property(GLOBAL APPEND PROPERTY KINEMORA_AREAS ${target})
endfunction()

# kinemora_check_areas(): after every area is declared, checks that each
# built area declared itself and that the declared dependencies equal the
# includes, and writes the data the kinemora_area_layering test reads.
function(kinemora_check_areas)
  set(src_dir ${CMAKE_SOURCE_DIR}/src/kinemora)
  set(data "# Written by the configure for cmake/AreaCheck.cmake.\nset(KINEMORA_AREA_SRC_DIR \"${src_dir}\")\n")
  set(errors "")
  foreach(area IN LISTS KINEMORA_BUILT_AREAS)
    if(NOT TARGET kinemora_${area})
      kinemora_area_dir(${area} dir)
      list(APPEND errors "area '${area}' is built from src/kinemora/${dir} but its CMakeLists.txt declares no kinemora_add_area(${area} ...)")
    endif()
    get_property(KINEMORA_DECLARED_${area} GLOBAL PROPERTY KINEMORA_DECLARED_${area})
    string(APPEND data "set(KINEMORA_DECLARED_${area} \"${KINEMORA_DECLARED_${area}}\")\n")
  endforeach()
  kinemora_layering_errors(layering "${src_dir}" KINEMORA_BUILT_AREAS)
  kinemora_fail_on("area layering" ${errors} ${layering})
  file(WRITE ${CMAKE_BINARY_DIR}/kinemora_area_deps.cmake "${data}")
endfunction()

# kinemora_add_tests(NAME SOURCES <files> DEPS <targets>)
# One GoogleTest executable per area, each case a ctest test.
function(kinemora_add_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target kinemora_${name}_tests)
  if(NOT A_SOURCES)
    return()  # a tests folder whose first test has not landed
  endif()
  kinemora_dep_errors(_errors "tests of '${name}'" KINEMORA_BUILT_AREAS kinemora_${name} ${A_DEPS})
  kinemora_fail_on("dependencies of the tests of '${name}'" ${_errors})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    KINEMORA_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  # Conversions of STEP files load the reader module at run time.
  if(TARGET kinemora_step_reader)
    add_dependencies(${target} kinemora_step_reader)
  endif()
  # The graph network's model file is read through the LibTorch module.
  if(TARGET kinemora_torch_io)
    add_dependencies(${target} kinemora_torch_io)
  endif()
  # Mesh files are read, and sandboxed calls run, in the child program.
  if(TARGET kinemora-isolated)
    add_dependencies(${target} kinemora-isolated)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KINEMORA_DATA_DIR=${CMAKE_SOURCE_DIR}/data")
endfunction()

# kinemora_glob_area(NAME DEPS <targets> PRIVATE_DEPS <targets> IMPLEMENTS <targets>)
# An area made of every .cpp in its folder and in its subfolders that are no
# area of their own (kinemora_area_files).
function(kinemora_glob_area name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;IMPLEMENTS" ${ARGN})
  kinemora_area_files(_sources ${CMAKE_CURRENT_SOURCE_DIR} TRUE cpp)
  # A file added or removed re-runs the configure, as a GLOB CONFIGURE_DEPENDS would.
  file(GLOB_RECURSE _watch CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  kinemora_add_area(${name} SOURCES ${_sources} DEPS ${A_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS}
                    IMPLEMENTS ${A_IMPLEMENTS})
endfunction()

# kinemora_glob_tests(NAME DEPS <targets>): every test_*.cpp of the folder.
function(kinemora_glob_tests name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  kinemora_add_tests(${name} SOURCES ${_sources} DEPS kinemora_${name} ${A_DEPS})
endfunction()
