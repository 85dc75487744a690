# Read by cpack before it makes each package: which files the package holds and under which
# folder, whether its program is stripped, and the time that every file in it carries.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL debian)
  set(CPACK_STRIP_FILES ON)
else()
  # The portable program keeps its symbols, which show its protections and name its functions.
  set(CPACK_COMPONENTS_ALL program)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# The last commit's time, so that two builds of the same sources give the same packages.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_failed
    ERROR_QUIET)
  if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
