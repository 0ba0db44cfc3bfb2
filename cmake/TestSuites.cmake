# Read by ctest (never by cmake): registers one test program's suites, one
# ctest test per suite, which runs the suite's cases in one process.
#
# Starting a test program costs more than most of its cases (it loads about
# 150 shared libraries, FFmpeg's alone take a tenth of a second), so a
# process per suite instead of per case takes minutes off a run on a small
# machine. ctest -L <folder> and -R <Suite> select as before; a single case
# runs with the program itself: build/tests/tests_<folder> --gtest_filter=Suite.Case.
#
# Set by the including file: _vesklin_exe (the test program), _vesklin_label
# (its folder), _vesklin_env (the tests' environment), _vesklin_dir (their
# working folder), _vesklin_serial (the suites that run with no test beside them).
if(NOT EXISTS "${_vesklin_exe}")
  # Not built: one test that fails and says so.
  add_test("${_vesklin_label}.NOT_BUILT" "${_vesklin_exe}")
  set_tests_properties("${_vesklin_label}.NOT_BUILT" PROPERTIES LABELS "${_vesklin_label}")
  return()
endif()

# The list is made again only when the program changed.
set(_vesklin_list "${_vesklin_exe}.suites")
if(NOT EXISTS "${_vesklin_list}" OR "${_vesklin_exe}" IS_NEWER_THAN "${_vesklin_list}")
  execute_process(COMMAND "${_vesklin_exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${_vesklin_dir}"
                  OUTPUT_VARIABLE _vesklin_out ERROR_VARIABLE _vesklin_err
                  RESULT_VARIABLE _vesklin_rc TIMEOUT 60)
  if(NOT _vesklin_rc EQUAL 0)
    # A program that cannot list its cases cannot run them either.
    add_test("${_vesklin_label}.NOT_LISTED" "${_vesklin_exe}" --gtest_list_tests)
    set_tests_properties("${_vesklin_label}.NOT_LISTED" PROPERTIES LABELS "${_vesklin_label}")
    return()
  endif()
  # "Suite." lines (a typed or parameterised one carries a "# ..." comment)
  # followed by indented case lines. A suite is kept when it has a case
  # that runs without --gtest_also_run_disabled_tests.
  string(REPLACE ";" "," _vesklin_out "${_vesklin_out}")
  string(REPLACE "\n" ";" _vesklin_lines "${_vesklin_out}")
  set(_vesklin_suites)
  set(_vesklin_suite "")
  foreach(_line IN LISTS _vesklin_lines)
    if(_line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(_vesklin_suite "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^  ([^ ]+)" AND _vesklin_suite)
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT _vesklin_suite MATCHES "(^|/)DISABLED_")
        list(APPEND _vesklin_suites "${_vesklin_suite}")
        set(_vesklin_suite "")
      endif()
    endif()
  endforeach()
  file(WRITE "${_vesklin_list}" "${_vesklin_suites}")
endif()

file(READ "${_vesklin_list}" _vesklin_suites)
foreach(_suite IN LISTS _vesklin_suites)
  set(_name "${_vesklin_label}.${_suite}")
  add_test("${_name}" "${_vesklin_exe}" "--gtest_filter=${_suite}.*")
  set_tests_properties("${_name}" PROPERTIES
    LABELS "${_vesklin_label}" WORKING_DIRECTORY "${_vesklin_dir}" ENVIRONMENT "${_vesklin_env}")
  # (ctest reads this file under the old policies: no IN_LIST.)
  list(FIND _vesklin_serial "${_suite}" _vesklin_at)
  if(NOT _vesklin_at EQUAL -1)
    set_tests_properties("${_name}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
