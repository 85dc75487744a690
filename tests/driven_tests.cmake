# The end-to-end tests of a build whose own program the end-to-end suite of a build for this machine
# (`host_suite`, of MATRIX_REPORT_HOST_BUILD) drives: a cross build's, the sanitized one's, Clang's.

# Describes this build's program in the folder's `under-test`, as the suite takes it: the
# program, the command that runs it, what its runs add to the environment (`environment`), and the
# numbers that the target's own compiler gives its errors; and makes each case of the suite a test
# of its own, with the fixtures `fixtures`.
function(end_to_end_tests environment fixtures)
  if(NOT host_suite)
    return()
  endif()
  set(description "program $<TARGET_FILE:matrix-report>\nprocessor ${CMAKE_SYSTEM_PROCESSOR}\n")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND description "emulator ${word}\n")
  endforeach()
  foreach(variable IN LISTS environment)
    string(APPEND description "environment ${variable}\n")
  endforeach()
  if(NOT MATRIX_REPORT_LINKS_STATICALLY AND NOT WIN32)
    string(APPEND description "needs-a-descriptor-to-start\n")
  endif()
  if(CMAKE_CROSSCOMPILING AND NOT WIN32)
    set(target)
    if(CMAKE_CXX_COMPILER_TARGET)
      set(target --target=${CMAKE_CXX_COMPILER_TARGET})
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${target}
      -E -dM -x c++ -include errno.h /dev/null OUTPUT_VARIABLE defines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "#define E[A-Z0-9]+ [0-9]+" defines "${defines}")
    list(SORT defines)
    foreach(define IN LISTS defines)
      string(REGEX REPLACE "#define (E[A-Z0-9]+) ([0-9]+)" "error \\1 \\2\n" line "${define}")
      string(APPEND description "${line}")
    endforeach()
  endif()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/under-test CONTENT "${description}")
  # Each case a test of its own, listed when CTest reads the tests, since the suite may be built
  # after this build is configured.
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/end_to_end.cmake)
  file(WRITE ${cases} "set(suite \"${host_suite}\")
set(under_test \"${CMAKE_BINARY_DIR}\")
set(limit ${MATRIX_REPORT_TEST_LIMIT})
set(resources \"${MATRIX_REPORT_ONE_CORE}\")
set(fixtures \"${fixtures}\")
set(prefix \"${test_prefix}\")
include(\"${CMAKE_CURRENT_SOURCE_DIR}/end_to_end_tests.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${cases})
endfunction()
