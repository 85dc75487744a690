# Read by CTest with a build's tests: each case of the end-to-end suite of a build for this machine
# (`suite`) becomes a test of its own, named by the case after the build's `prefix`, run against
# the program that the folder `under_test` describes, as one command:
#   SUITE --under-test=FOLDER --gtest_filter=CASE
# Each test takes `limit` seconds at most, the resources `resources`, and the fixtures `fixtures`.
# Where the suite is not built, one test says so: skipped, or failed where `required`.
if(NOT EXISTS "${suite}")
  add_test(${prefix}end-to-end "sh" "-c"
    "echo 'not built: ${suite} (build the default preset first)'; exit 77")
  if(NOT required)
    set_tests_properties(${prefix}end-to-end PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  return()
endif()
execute_process(COMMAND "${suite}" "--under-test=${under_test}" --gtest_list_tests
  OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  add_test(${prefix}end-to-end "sh" "-c" "echo 'the suite lists no cases: ${errors}'; exit 1")
  return()
endif()
# A suite's line ends with a full stop; each of its cases follows, indented, a comment after it
# where the case has a parameter.
string(REPLACE "\n" ";" lines "${listed}")
set(suite_name "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.$")
    set(suite_name ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([^ #]+)" AND suite_name)
    set(case "${suite_name}.${CMAKE_MATCH_1}")
    add_test("${prefix}${case}" "${suite}" "--under-test=${under_test}" "--gtest_filter=${case}")
    set_tests_properties("${prefix}${case}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      TIMEOUT ${limit} RESOURCE_GROUPS "${resources}" FIXTURES_REQUIRED "${fixtures}")
  endif()
endforeach()
