# Helpers that give every subsystem the same shape: one static library per
# folder, one test executable per folder, labelled with the folder's name.

set(VESKLIN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# With the platform's compiler a warning in our own code stops the build, so
# that none creeps in unseen; another compiler only warns.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(VESKLIN_WERROR "Stop the build at a warning in our own code" ON)
else()
  option(VESKLIN_WERROR "Stop the build at a warning in our own code" OFF)
endif()
if(VESKLIN_WERROR)
  list(APPEND VESKLIN_WARNINGS -Werror)
endif()

# Unity builds: each library compiles its sources in batches, one compiler
# run per batch, so the Qt, JUCE and standard headers that nearly every file
# includes are parsed once per batch instead of once per file. A batch is
# one translation unit: names with internal linkage (static functions,
# anonymous namespaces) and using-directives of one file are seen by the
# files after it. The files listed as UNITY_SKIP (see vesklin_add_subsystem)
# compile on their own: those that define such a name under the same name
# as another file of the folder (a helper differing only in its parameters
# would otherwise silently overload the other), that include both headers
# declaring effectNameForType (media/ and effects/, with different
# results), that include Xlib (its macros None and Status break the Qt
# headers of the files after it), or that name something "slots" (a Qt
# keyword, a macro once a Qt header was read). A new clash stops the build
# with a redefinition or an ambiguity; VESKLIN_UNITY=OFF compiles file by file.
option(VESKLIN_UNITY "Compile the sources of each library in batches" ON)
set(VESKLIN_UNITY_BATCH 16 CACHE STRING "Sources per batch of a unity build")

# Precompiled headers: what nearly every file of a library or test program
# parses (the standard library, Qt's core classes, GoogleTest, and JUCE
# where a folder asks for it), compiled once per target. Off by default:
# with GCC 12 each of them is 80 to 200 MB, and loading that into every
# file cost more than parsing the headers (a clean build took a third more
# processor time). Worth trying again with another compiler.
option(VESKLIN_PCH "Precompile the headers shared by the files of each target" OFF)
set(VESKLIN_PCH_HEADERS
  <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex> <string> <vector>
  <QByteArray> <QDebug> <QObject> <QString> <QStringList>)
set(VESKLIN_PCH_TEST_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <thread> <QCoreApplication> <QDir> <QFile> <QTemporaryDir>)

# vesklin_unity(<target> [SKIP <sources>...] [GROUPS <group>...]): batches
# the target's sources; SKIP names sources (relative to the calling folder)
# compiled on their own. Each GROUP is a text of such sources, separated by
# spaces, that clash with the other sources but not with each other: they
# compile in batches of their own.
function(vesklin_unity target)
  cmake_parse_arguments(ARG "" "" "SKIP;GROUPS" ${ARGN})
  if(NOT VESKLIN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VESKLIN_UNITY_BATCH})
  # A type of a file's anonymous namespace held by a class of a header is
  # fine in a file of its own; in a batch GCC warns about every such field.
  # The warning is GCC's own; clang knows no such option.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(ARG_SKIP)
    set_source_files_properties(${ARG_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(NOT ARG_GROUPS)
    return()
  endif()
  # Batches named by hand: every source gets the name of its batch, the
  # others' in runs of VESKLIN_UNITY_BATCH in the order of the target.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(_grouped)
  set(_index 0)
  foreach(_group IN LISTS ARG_GROUPS)
    separate_arguments(_files UNIX_COMMAND "${_group}")
    set(_present)
    foreach(_file IN LISTS _files)
      get_filename_component(_file "${_file}" ABSOLUTE)
      list(APPEND _grouped "${_file}")
      list(APPEND _present "${_file}")
    endforeach()
    set_source_files_properties(${_present} PROPERTIES UNITY_GROUP "${target}_apart${_index}")
    math(EXPR _index "${_index} + 1")
  endforeach()
  set(_skipped)
  foreach(_file IN LISTS ARG_SKIP)
    get_filename_component(_file "${_file}" ABSOLUTE)
    list(APPEND _skipped "${_file}")
  endforeach()
  get_target_property(_sources ${target} SOURCES)
  set(_count 0)
  foreach(_source IN LISTS _sources)
    get_filename_component(_source "${_source}" ABSOLUTE)
    if(NOT _source MATCHES "\\.cpp$" OR _source IN_LIST _grouped OR _source IN_LIST _skipped)
      continue()
    endif()
    math(EXPR _batch "${_count} / ${VESKLIN_UNITY_BATCH}")
    set_source_files_properties("${_source}" PROPERTIES UNITY_GROUP "${target}_${_batch}")
    math(EXPR _count "${_count} + 1")
  endforeach()
endfunction()

# vesklin_add_subsystem(<name> [DIR <folder>] [EXCLUDE <regex>] [DEPS <targets>...]
#                       [PCH <headers>...] [UNITY_SKIP <sources>...])
# Builds the static library vesklin_<name> from every .cpp/.h below the folder.
# DEPS are exactly the libraries whose headers the folder includes (our own
# folders below it and the outside ones); scripts/check-layering checks the
# includes against the layering. PCH adds headers that most of the folder's
# files (and its tests) include. UNITY_SKIP: see vesklin_unity.
function(vesklin_add_subsystem name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "DEPS;PCH;UNITY_SKIP" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.h" "${ARG_DIR}/*.qrc")
  if(ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(_has_cpp FALSE)
  foreach(s IN LISTS _srcs)
    if(s MATCHES "\\.cpp$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(_has_cpp)
    add_library(vesklin_${name} STATIC ${_srcs})
    target_include_directories(vesklin_${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(vesklin_${name} PRIVATE ${VESKLIN_WARNINGS})
    target_link_libraries(vesklin_${name} PUBLIC ${ARG_DEPS})
    vesklin_unity(vesklin_${name} SKIP ${ARG_UNITY_SKIP})
    if(VESKLIN_PCH)
      target_precompile_headers(vesklin_${name} PRIVATE ${VESKLIN_PCH_HEADERS} ${ARG_PCH})
    endif()
  else()
    add_library(vesklin_${name} INTERFACE)
    target_include_directories(vesklin_${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(vesklin_${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL PROPERTY VESKLIN_PCH_${name} ${ARG_PCH})
endfunction()

# A sanitizer stage of scripts/test runs only the tests whose suite or test
# name matches VESKLIN_SANITIZER_TESTS (a regular expression such as
# "Stress|Concurrent|Thread"); when it is set in a sanitizer build, a test
# program is made of the files that define such a test and the files that
# define no test at all (fixtures, writers), and the rest is not compiled.
set(VESKLIN_SANITIZER_TESTS "" CACHE STRING
    "With VESKLIN_TSAN or VESKLIN_ASAN: build only the tests whose names match this expression")
function(_vesklin_sanitizer_sources out)
  set(_kept)
  set(_ws "[ \t\r\n]*")
  foreach(s IN LISTS ARGN)
    if(NOT s MATCHES "\\.cpp$")
      list(APPEND _kept "${s}")
      continue()
    endif()
    # An edit can add or remove such a test: the file takes part in configuring.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${s}")
    file(READ "${s}" _text)
    if(NOT _text MATCHES "TEST(_F|_P)?${_ws}\\("
       OR _text MATCHES "TEST(_F|_P)?${_ws}\\(${_ws}[A-Za-z0-9_]*(${VESKLIN_SANITIZER_TESTS})"
       OR _text MATCHES "TEST(_F|_P)?${_ws}\\([^,)]*,${_ws}[A-Za-z0-9_]*(${VESKLIN_SANITIZER_TESTS})")
      list(APPEND _kept "${s}")
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# vesklin_add_tests(<name> [GUI] [DEPS <targets>...] [ENVIRONMENT <name=value>...]
#                   [UNITY_SKIP <sources>...] [UNITY_GROUPS <group>...] [SERIAL <suites>...])
# Builds tests_<name> from tests/<name>/*.cpp with the shared test main and
# registers each of its suites with ctest under the label <name>. DEPS: the libraries
# of other folders that the tests include. ENVIRONMENT: more variables for
# the tests' processes. The test files compile in batches like the
# libraries' (vesklin_unity); UNITY_SKIP names those compiled on their own,
# UNITY_GROUPS those batched apart from the others. SERIAL: suites that ctest
# runs with no other test beside them.
function(vesklin_add_tests name)
  cmake_parse_arguments(ARG "GUI" "" "DEPS;ENVIRONMENT;UNITY_SKIP;UNITY_GROUPS;SERIAL" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h")
  if(NOT _srcs)
    return()
  endif()
  if((VESKLIN_TSAN OR VESKLIN_ASAN) AND VESKLIN_SANITIZER_TESTS)
    _vesklin_sanitizer_sources(_srcs ${_srcs})
  endif()
  add_executable(tests_${name} ${_srcs} "${PROJECT_SOURCE_DIR}/tests/TestMain.cpp")
  vesklin_unity(tests_${name} SKIP ${ARG_UNITY_SKIP} GROUPS ${ARG_UNITY_GROUPS})
  # The code under test keeps the build's optimisation; the tests' own code
  # (mostly expanded test macros) compiles a third faster at -O1 and runs
  # no slower in any way that matters.
  target_compile_options(tests_${name} PRIVATE ${VESKLIN_WARNINGS} $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  target_link_libraries(tests_${name} PRIVATE
    vesklin_${name} ${ARG_DEPS} Qt5::Widgets Qt5::Test GTest::gtest GTest::gmock)
  target_include_directories(tests_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  if(ARG_GUI)
    target_compile_definitions(tests_${name} PRIVATE VESKLIN_TEST_GUI=1)
  endif()
  if(VESKLIN_PCH)
    get_property(_extra GLOBAL PROPERTY VESKLIN_PCH_${name})
    target_precompile_headers(tests_${name} PRIVATE ${VESKLIN_PCH_HEADERS} ${VESKLIN_PCH_TEST_HEADERS} ${_extra})
  endif()
  # One ctest test per suite, its cases in one process (cmake/TestSuites.cmake
  # lists them when ctest runs, as the program is at that time).
  set(_env "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp;${ARG_ENVIRONMENT}")
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/tests_${name}_suites.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(_vesklin_exe \"$<TARGET_FILE:tests_${name}>\")
set(_vesklin_label \"${name}\")
set(_vesklin_env \"${_env}\")
set(_vesklin_dir \"${CMAKE_CURRENT_BINARY_DIR}\")
set(_vesklin_serial \"${ARG_SERIAL}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/TestSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
