# Read by CTest as it starts (a test include file): lists the tests of a GoogleTest program of the
# Windows build, as the program itself tells them under Wine, and adds each as its own test. Set
# by the file that configures it: PROGRAM, PREFIX, WINE, WINESERVER, WINE_ENVIRONMENT (a list),
# FIXTURES (a list), LIMIT (each test's time limit), LISTED (where the last listing is kept).
if(NOT EXISTS "${PROGRAM}")
  add_test("${PREFIX}/listing" sh -c "echo '${PROGRAM} is not built'; exit 1")
  return()
endif()
if(NOT EXISTS "${LISTED}" OR "${PROGRAM}" IS_NEWER_THAN "${LISTED}")
  # The prefix and a server of its own first, apart from the listing's streams, as the tests' own
  # fixture makes them.
  execute_process(COMMAND env ${WINE_ENVIRONMENT} sh -c
    "mkdir -p \"$WINEPREFIX\" && { '${WINESERVER}' -p30 </dev/null >/dev/null 2>&1 || true; } && \
'${WINE}' wineboot --init </dev/null >/dev/null 2>&1")
  # A prefix that Wine is still setting up can fail a first start: the listing is tried again.
  foreach(try RANGE 1 3)
    execute_process(COMMAND env ${WINE_ENVIRONMENT} "${WINE}" "${PROGRAM}" --gtest_list_tests
      OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(status EQUAL 0)
      break()
    endif()
    execute_process(COMMAND sleep 1)
  endforeach()
  if(NOT status EQUAL 0)
    string(REPLACE "'" "" errors "${status}: ${errors}")
    add_test("${PREFIX}/listing" sh -c "echo 'the program gave no list of its tests (${errors})'; exit 1")
    return()
  endif()
  file(WRITE "${LISTED}" "${listing}")
endif()
file(STRINGS "${LISTED}" lines)
get_filename_component(folder "${PROGRAM}" DIRECTORY)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)" AND suite)
    set(name "${suite}.${CMAKE_MATCH_1}")
    add_test("${PREFIX}/${name}" "${WINE}" "${PROGRAM}" "--gtest_filter=${name}")
    set_tests_properties("${PREFIX}/${name}" PROPERTIES
      ENVIRONMENT "${WINE_ENVIRONMENT}" FIXTURES_REQUIRED "${FIXTURES}"
      WORKING_DIRECTORY "${folder}" TIMEOUT "${LIMIT}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endforeach()
