# Helpers that give every subsystem the same shape: one static library per
# folder, one test executable per folder, labelled with the folder's name.

set(VESKLIN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# vesklin_add_subsystem(<name> [DIR <folder>] [EXCLUDE <regex>] [DEPS <targets>...])
# Builds the static library vesklin_<name> from every .cpp/.h below the folder.
function(vesklin_add_subsystem name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "DEPS" ${ARGN})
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
  else()
    add_library(vesklin_${name} INTERFACE)
    target_include_directories(vesklin_${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(vesklin_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vesklin_add_tests(<name> [GUI] [DEPS <targets>...])
# Builds tests_<name> from tests/<name>/*.cpp with the shared test main and
# registers every test with ctest under the label <name>.
function(vesklin_add_tests name)
  cmake_parse_arguments(ARG "GUI" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h")
  if(NOT _srcs)
    return()
  endif()
  add_executable(tests_${name} ${_srcs} "${PROJECT_SOURCE_DIR}/tests/TestMain.cpp")
  target_compile_options(tests_${name} PRIVATE ${VESKLIN_WARNINGS})
  target_link_libraries(tests_${name} PRIVATE
    vesklin_${name} ${ARG_DEPS} Qt5::Widgets Qt5::Test GTest::gtest GTest::gmock)
  target_include_directories(tests_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  if(ARG_GUI)
    target_compile_definitions(tests_${name} PRIVATE VESKLIN_TEST_GUI=1)
  endif()
  gtest_discover_tests(tests_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp"
    TEST_PREFIX "${name}.")
endfunction()
