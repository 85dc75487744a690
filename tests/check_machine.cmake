# Checks that a program that this machine cannot run is one for its system and processor, by its
# system's own format: a 64-bit Mach-O program (macOS), a PE32+ one (Windows), or ELF (Linux).
#   cmake -DPROGRAM=<program> -DSYSTEM=<Darwin|Windows|Linux> -DPROCESSOR=<processor>
#     -P check_machine.cmake
# Each format's processor numbers, as its files hold them (little-endian), by the processor's names.
set(mach_o aarch64=0c000001 x86_64=07000001)
set(pe arm64=64aa x86_64=6486)
set(elf x86_64=3e00 aarch64=b700 i686=0300 armv7l=2800 armv5tel=2800 mips=0800 mips64=0800
  riscv64=f300 ppc64le=1500 s390x=1600)

# The number that the table `pairs` gives `PROCESSOR`, in `out`.
function(number_of out pairs)
  foreach(pair IN LISTS pairs)
    if(pair MATCHES "^${PROCESSOR}=(.*)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no ${SYSTEM} number known for the processor ${PROCESSOR}")
endfunction()

# `count` bytes of the program at `offset`, in hexadecimal, in `out`.
function(bytes_at out offset count)
  file(READ ${PROGRAM} hex OFFSET ${offset} LIMIT ${count} HEX)
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

if(SYSTEM STREQUAL "Darwin")
  number_of(expected "${mach_o}")
  bytes_at(found 0 8)
  set(what "a 64-bit Mach-O program")
  set(expected "cffaedfe${expected}")
elseif(SYSTEM STREQUAL "Windows")
  # The PE header's place, from the DOS header; there the signature, the machine, and, past the
  # file header, the optional header's magic number (PE32+).
  number_of(machine "${pe}")
  bytes_at(place 60 4)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" place "${place}")
  math(EXPR place "0x${place}")
  math(EXPR magic "${place} + 24")
  bytes_at(signature ${place} 6)
  bytes_at(optional ${magic} 2)
  bytes_at(dos 0 2)
  set(found "${dos}${signature}${optional}")
  set(what "a PE32+ program")
  set(expected "4d5a50450000${machine}0b02")
else()
  # An ELF program, its class (64-bit or not) aside: the machine, from byte 18, in the byte
  # order that byte 5 names (2: big-endian).
  number_of(machine "${elf}")
  bytes_at(magic 0 4)
  bytes_at(order 5 1)
  bytes_at(found_machine 18 2)
  if(order STREQUAL "02")
    string(REGEX REPLACE "^(..)(..)$" "\\2\\1" found_machine "${found_machine}")
  endif()
  set(found "${magic}${found_machine}")
  set(what "an ELF program")
  set(expected "7f454c46${machine}")
endif()
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} is not ${what} for ${PROCESSOR}: ${found}, not ${expected}")
endif()
message(STATUS "${PROGRAM}: ${what} for ${PROCESSOR}")
