# Read by cpack before it makes a package: the files it holds, under one folder, and the time
# that every file in it carries. The portable program keeps its symbols, which show its
# protections and name its functions.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_STRIP_FILES OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

# A .zip holds its times as local time: taken in UTC, they are the same in every time zone.
set(ENV{TZ} UTC0)

# The last commit's time, so that two builds of the same sources give the same packages: as a
# source tarball made by git archive holds it (cmake/source_date), or as git tells it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS "@PROJECT_SOURCE_DIR@/cmake/source_date" commit_time REGEX "^[0-9]+$")
  if(NOT commit_time MATCHES "^[0-9]+$")
    execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
