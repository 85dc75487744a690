# The tests of a build for this machine: its unit tests, each case a test of its own; the program
# on a scripted system, for failures the real one cannot give on cue; and the end-to-end tests,
# this build's program run as a user runs it, on every kind of standard input and output, in a
# sandbox where a case needs one. Their suite drives other builds' programs too: a build for
# another machine's, the sanitized and Clang's builds' (target_tests.cmake), and the packaged ones
# (release_checks.cmake).
find_package(Threads REQUIRED)
add_library(test-support STATIC child_process.cpp descriptors.cpp test_streams.cpp transcript.cpp)
target_include_directories(test-support PUBLIC .)
target_link_libraries(test-support PUBLIC Threads::Threads GTest::gtest
  PRIVATE matrix-report-warnings)

add_executable(matrix-report-scripted ../src/main.cpp platform_scripted.cpp)
target_link_libraries(matrix-report-scripted PRIVATE matrix-report-core matrix-report-warnings)

add_executable(scripted-run-tests scripted_run_test.cpp)
target_link_libraries(scripted-run-tests PRIVATE matrix-report-core test-support
  matrix-report-warnings GTest::gtest_main)
target_compile_definitions(scripted-run-tests PRIVATE
  MATRIX_REPORT_SCRIPTED_PROGRAM="$<TARGET_FILE:matrix-report-scripted>")
add_dependencies(scripted-run-tests matrix-report-scripted)

# A build whose program the suite of a build for this machine drives (the sanitized one, Clang's)
# builds the scripted tests alone, which it runs as one test (target_tests.cmake).
if(host_suite)
  return()
endif()

add_executable(program-tests pipe_room_test.cpp program_test.cpp program_under_test.cpp
  refusal_test.cpp socket_wait_test.cpp wait_test.cpp)
target_link_libraries(program-tests PRIVATE test-support matrix-report-warnings GTest::gtest)
target_include_directories(program-tests PRIVATE ../src)
target_compile_definitions(program-tests PRIVATE
  MATRIX_REPORT_PROGRAM="$<TARGET_FILE:matrix-report>"
  MATRIX_REPORT_PROGRAM_NEEDS_A_DESCRIPTOR=$<NOT:$<BOOL:${MATRIX_REPORT_LINKS_STATICALLY}>>
  MATRIX_REPORT_REQUIRE_TOOLS=$<BOOL:${MATRIX_REPORT_REQUIRE_TOOLS}>)
add_dependencies(program-tests matrix-report)

# A launcher that starts the program in a sandbox: system calls refused (seccomp), /dev/null
# replaced (a mount namespace), few descriptors. Without libseccomp its tests are skipped.
find_path(MATRIX_REPORT_SECCOMP_INCLUDE seccomp.h)
find_library(MATRIX_REPORT_SECCOMP_LIBRARY seccomp)
if(MATRIX_REPORT_SECCOMP_INCLUDE AND MATRIX_REPORT_SECCOMP_LIBRARY)
  add_executable(sandbox sandbox.cpp)
  target_include_directories(sandbox PRIVATE ${MATRIX_REPORT_SECCOMP_INCLUDE})
  target_link_libraries(sandbox PRIVATE ${MATRIX_REPORT_SECCOMP_LIBRARY} matrix-report-warnings)
  target_compile_definitions(program-tests PRIVATE MATRIX_REPORT_SANDBOX="$<TARGET_FILE:sandbox>")
  add_dependencies(program-tests sandbox)
endif()
if(NOT MATRIX_REPORT_LINT)
  foreach(suite unit-tests program-tests scripted-run-tests)
    gtest_discover_tests(${suite} NO_PRETTY_VALUES TEST_PREFIX "${test_prefix}"
      PROPERTIES TIMEOUT ${MATRIX_REPORT_TEST_LIMIT} RESOURCE_GROUPS ${MATRIX_REPORT_ONE_CORE})
  endforeach()
endif()
