# Makes the Windows .zip in the cross build's folder and checks that it holds the program and the
# README.  cmake -DBUILD=<cross build> -DCPACK=<cpack> -P check_zip.cmake
execute_process(COMMAND ${CPACK} -G ZIP WORKING_DIRECTORY ${BUILD}
  RESULT_VARIABLE made OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${cpack_output}")
endif()
file(GLOB zips ${BUILD}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one .zip but ${count}: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE entries
  RESULT_VARIABLE listed)
foreach(wanted matrix-report.exe README.md)
  if(NOT listed EQUAL 0 OR NOT entries MATCHES "(^|/|\n)${wanted}(\n|$)")
    message(FATAL_ERROR "${zips} does not hold ${wanted}:\n${entries}")
  endif()
endforeach()
message(STATUS "${zips} holds:\n${entries}")
