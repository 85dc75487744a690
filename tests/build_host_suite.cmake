# Brings the end-to-end suite of the build for this machine up to date, so that a build whose
# program it drives tests that program alone: the build is configured first, as the default preset
# configures it, where it is not. One build at a time.
#   cmake -DSOURCE=<source tree> -DBUILD=<the build for this machine> -P build_host_suite.cmake
file(MAKE_DIRECTORY ${BUILD})
file(LOCK ${BUILD}/host-suite.lock GUARD PROCESS)
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset default -B ${BUILD} WORKING_DIRECTORY ${SOURCE}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target program-tests
  COMMAND_ERROR_IS_FATAL ANY)
