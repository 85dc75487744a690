# Makes the Windows .zip of the cross build in a folder of its own and checks that it holds the
# program, the release notes and the licence, and not the developers' README, and that the program's header asks for the Windows it
# needs: 8 (6.2), whose precise system time it calls. The program carries a version resource, no
# debug information and no link time, which would make two builds differ.
#   cmake -DBUILD=<cross build> -DWORK=<folder> -DCPACK=<cpack> -DOBJDUMP=<objdump> -P check_zip.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} -G ZIP -B ${WORK} WORKING_DIRECTORY ${BUILD}
  RESULT_VARIABLE made OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${cpack_output}")
endif()
file(GLOB zips ${WORK}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one .zip but ${count}: ${zips}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE entries
  RESULT_VARIABLE listed)
foreach(wanted matrix-report.exe NEWS.md LICENSE)
  if(NOT listed EQUAL 0 OR NOT entries MATCHES "(^|/|\n)${wanted}(\n|$)")
    message(FATAL_ERROR "${zips} does not hold ${wanted}:\n${entries}")
  endif()
endforeach()
if(entries MATCHES "README")
  message(FATAL_ERROR "${zips} holds the developers' README:\n${entries}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${BUILD}/matrix-report.exe OUTPUT_VARIABLE header
  RESULT_VARIABLE dumped)
foreach(field MajorOSystemVersion MajorSubsystemVersion)
  string(REPLACE "Major" "Minor" minor ${field})
  if(NOT dumped EQUAL 0 OR NOT header MATCHES "${field}[ \t]+6\n" OR
     NOT header MATCHES "${minor}[ \t]+2\n")
    message(FATAL_ERROR "matrix-report.exe does not ask for Windows 8 (6.2) in ${field}")
  endif()
endforeach()
if(NOT header MATCHES "Time/Date[ \t]+Thu Jan  1 00:00:00 1970")
  message(FATAL_ERROR "matrix-report.exe carries its link time")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${BUILD}/matrix-report.exe OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_" OR NOT sections MATCHES "\\.rsrc")
  message(FATAL_ERROR "matrix-report.exe carries debug information, or no version resource")
endif()
message(STATUS "${zips} holds:\n${entries}")
