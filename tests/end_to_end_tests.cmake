# Read by CTest with a build's tests: each case of the end-to-end suite of a build for this machine
# (`suite`) that the program can run becomes a test of its own, named by the case after the
# build's `prefix`, run against the program that the folder `under_test` describes, as one command:
#   SUITE --under-test=FOLDER --gtest_filter=CASE
# Each test takes `limit` seconds at most, the resources `resources`, and the fixtures `fixtures`.
# Where the suite is not built (this build's build brings it up to date), one test fails, saying
# so.
if(NOT EXISTS "${suite}")
  add_test(${prefix}end-to-end "sh" "-c"
    "echo 'not built: ${suite} (build this build first)'; exit 1")
  return()
endif()
# The cases that the program can run, a line each, and those it lacks what they need for, the
# reason after a tab: each of those a test of its own, these counted by their reason, in the
# folder's end-to-end-left-out, a line a reason and its count.
execute_process(COMMAND "${suite}" "--under-test=${under_test}" --list-cases
  OUTPUT_VARIABLE listed RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  string(REPLACE "'" "" errors "${errors}")
  add_test(${prefix}end-to-end "sh" "-c" "echo 'the suite lists no cases: ${errors}'; exit 1")
  return()
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(reasons)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^\t]+)\t(.+)$")
    list(APPEND reasons "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^[^ ]+$")
    add_test("${prefix}${line}" "${suite}" "--under-test=${under_test}" "--gtest_filter=${line}")
    set_tests_properties("${prefix}${line}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      TIMEOUT ${limit} RESOURCE_GROUPS "${resources}" FIXTURES_REQUIRED "${fixtures}")
  endif()
endforeach()
set(left_out "")
set(distinct ${reasons})
list(REMOVE_DUPLICATES distinct)
foreach(reason IN LISTS distinct)
  set(count 0)
  foreach(each IN LISTS reasons)
    if(each STREQUAL reason)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  string(APPEND left_out "${count}\t${reason}\n")
endforeach()
file(WRITE "${under_test}/end-to-end-left-out" "${left_out}")
