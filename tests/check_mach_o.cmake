# Checks that a program built for macOS is a 64-bit Mach-O program for its processor (arm64 or
# x86_64), which this machine cannot run.
#   cmake -DPROGRAM=<program> -DPROCESSOR=<processor> -P check_mach_o.cmake
set(types arm64=0c000001 aarch64=0c000001 x86_64=07000001)
foreach(pair IN LISTS types)
  if(pair MATCHES "^${PROCESSOR}=(.*)$")
    set(expected ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT expected)
  message(FATAL_ERROR "no Mach-O processor type known for ${PROCESSOR}")
endif()
# The magic number and the processor type, as the file holds them (little-endian).
file(READ ${PROGRAM} header LIMIT 8 HEX)
if(NOT header STREQUAL "cffaedfe${expected}")
  message(FATAL_ERROR "${PROGRAM} is not a 64-bit Mach-O program for ${PROCESSOR}: ${header}")
endif()
message(STATUS "${PROGRAM}: a 64-bit Mach-O program for ${PROCESSOR}")
