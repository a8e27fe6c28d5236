# The layering rules of cmake/AreaCheck.cmake on small trees written here:
# each case builds a src/kinemora folder, runs the rules and compares the
# error lines it expects (as regular expressions) with the ones produced.
#   cmake -DWORK_DIR=<scratch folder> -P tests/cmake/test_area_check.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/AreaCheck.cmake)
if(NOT WORK_DIR)
  message(FATAL_ERROR "pass -DWORK_DIR=<scratch folder>")
endif()

set(failures "")

# tree(<name> <file>=<included headers, comma separated>...): a fresh tree;
# every folder that holds a file gets a CMakeLists.txt.
function(tree name)
  set(root "${WORK_DIR}/${name}/src/kinemora")
  file(REMOVE_RECURSE "${WORK_DIR}/${name}")
  foreach(spec IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${spec}")
    list(GET parts 0 file)
    list(LENGTH parts n)
    set(body "")
    if(n GREATER 1)
      list(GET parts 1 includes)
      string(REPLACE "," ";" includes "${includes}")
      foreach(h IN LISTS includes)
        string(APPEND body "#include \"kinemora/${h}\"\n")
      endforeach()
    endif()
    file(WRITE "${root}/${file}" "${body}")
    get_filename_component(dir "${file}" DIRECTORY)
    if(dir)
      file(WRITE "${root}/${dir}/CMakeLists.txt" "")
    endif()
  endforeach()
  set(ROOT "${root}" PARENT_SCOPE)
endfunction()

# expect(<case> <errors var> <regex>...): each regex matches one error, in
# order, and there are no other errors.
function(expect case errors_var)
  set(errors ${${errors_var}})
  list(LENGTH errors n)
  list(LENGTH ARGN m)
  set(ok TRUE)
  if(NOT n EQUAL m)
    set(ok FALSE)
  else()
    set(i 0)
    foreach(rx IN LISTS ARGN)
      list(GET errors ${i} e)
      if(NOT e MATCHES "${rx}")
        set(ok FALSE)
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
  if(NOT ok)
    list(JOIN errors "\n    " got)
    list(JOIN ARGN "\n    " want)
    set(failures ${failures} "${case}:\n  want\n    ${want}\n  got\n    ${got}" PARENT_SCOPE)
  endif()
endfunction()

# run(<case> <regex>...): layout and layering errors of the current tree.
function(run case)
  kinemora_built_areas(built layout "${ROOT}")
  kinemora_layering_errors(layering "${ROOT}" built)
  set(all ${layout} ${layering})
  expect("${case}" all ${ARGN})
  set(failures ${failures} PARENT_SCOPE)
  set(built ${built} PARENT_SCOPE)
endfunction()

set(KINEMORA_AREA_LIST core alpha beta gamma)
set(KINEMORA_AREA_DIR_core ".")
set(KINEMORA_AREA_DIR_gamma "beta/inner")
set(KINEMORA_PLANNED_AREA_LIST later)
set(KINEMORA_TOLERATED_INCLUDES "")
set(KINEMORA_DECLARED_core "")
set(KINEMORA_DECLARED_alpha core)
set(KINEMORA_DECLARED_beta "alpha;core")
set(KINEMORA_DECLARED_gamma beta)

tree(clean core.hpp alpha/a.hpp=core.hpp alpha/a.cpp=alpha/a.hpp beta/b.cpp
     beta/inner/g.cpp=beta/b.hpp,beta/inner/g.hpp)
file(WRITE "${ROOT}/beta/b.cpp" "#include <kinemora/alpha/a.hpp>\n  #  include \"kinemora/core.hpp\"\n")
run("declared equals included (angle and quoted includes, nested area)")

# A subfolder without a CMakeLists.txt is part of its area: its sources'
# includes count for the area, and its headers belong to it.
file(WRITE "${ROOT}/alpha/parts/p.cpp" "#include \"kinemora/alpha/parts/p.hpp\"\n#include \"kinemora/beta/b.hpp\"\n")
file(WRITE "${ROOT}/alpha/parts/p.hpp" "")
run("a subfolder that is no area belongs to its area"
    "^area 'alpha' includes 'beta' \\(src/kinemora/alpha/parts/p.cpp\\) but does not declare kinemora_beta$"
    "^include cycle between areas: alpha -> beta -> alpha$")
file(REMOVE_RECURSE "${ROOT}/alpha/parts")

set(KINEMORA_DECLARED_beta "alpha;core;gamma")
run("a declared area that is not included"
    "^area 'beta' declares kinemora_gamma but includes nothing of 'gamma'$")
set(KINEMORA_DECLARED_beta alpha)
run("an included area that is not declared"
    "^area 'beta' includes 'core' \\(src/kinemora/beta/b.cpp\\) but does not declare kinemora_core$")
set(KINEMORA_DECLARED_beta "alpha;core")

tree(up core.hpp alpha/a.hpp=beta/b.hpp beta/b.hpp=core.hpp)
set(KINEMORA_DECLARED_alpha beta)
set(KINEMORA_DECLARED_beta core)
set(KINEMORA_DECLARED_gamma "")
run("an include up the list without a cycle"
    "listed in cmake/Areas.cmake but .*/beta/inner/CMakeLists.txt does not exist"
    "^area 'alpha' includes 'beta', which is listed after it in cmake/Areas.cmake$")

tree(cycle core.hpp alpha/a.hpp=beta/b.hpp beta/b.hpp=beta/inner/g.hpp beta/inner/g.hpp=alpha/a.hpp)
set(KINEMORA_DECLARED_alpha beta)
set(KINEMORA_DECLARED_beta gamma)
set(KINEMORA_DECLARED_gamma alpha)
run("a cycle of three areas" "^include cycle between areas: alpha -> beta -> gamma -> alpha$")
set(KINEMORA_TOLERATED_INCLUDES "gamma>alpha")
set(KINEMORA_DECLARED_gamma "")
run("a tolerated edge breaks the cycle"
    "^area 'alpha' includes 'beta', which is listed after it"
    "^area 'beta' includes 'gamma', which is listed after it")
set(KINEMORA_TOLERATED_INCLUDES "gamma>alpha;beta>alpha")
run("a tolerated edge that no longer exists"
    "^tolerated include beta>alpha no longer exists: remove it from KINEMORA_TOLERATED_INCLUDES$"
    "^area 'alpha' includes 'beta'"
    "^area 'beta' includes 'gamma'")
set(KINEMORA_TOLERATED_INCLUDES "")

tree(layout core.hpp alpha/a.hpp beta/inner/g.hpp stray/s.hpp later/l.hpp)
set(KINEMORA_DECLARED_alpha "")
set(KINEMORA_DECLARED_beta "")
set(KINEMORA_DECLARED_gamma "")
set(KINEMORA_DECLARED_later "")
file(WRITE "${ROOT}/alpha/a.hpp" "#include \"kinemora/stray/s.hpp\"\n")
run("a listed area without its folder, a folder that is no area, a header outside every area"
    "^area 'beta' is listed in cmake/Areas.cmake but .*/beta/CMakeLists.txt does not exist$"
    "^folder .*/stray has a CMakeLists.txt but is no area"
    "^src/kinemora/alpha/a.hpp includes kinemora/stray/s.hpp, which belongs to no built area$")
if(NOT "later" IN_LIST built)
  list(APPEND failures "a planned area whose folder has landed is built")
endif()

set(areas core alpha)
kinemora_dep_errors(deps "area 'alpha'" areas kinemora_core Eigen3::Eigen kinemora_aplha kinemora_later)
expect("dependencies that name no built area" deps
       "^area 'alpha' depends on kinemora_aplha, but there is no area 'aplha' \\(areas: core alpha\\)$"
       "^area 'alpha' depends on kinemora_later, but the planned area 'later' has not landed")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "area check rules hold")
