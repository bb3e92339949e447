# The public npm registry's address is never written in the source: npm is asked
# for its built-in default, with empty user and global configuration files so
# that no local setting leaks in.
set(_zyq_empty_user ${CMAKE_BINARY_DIR}/empty-user.npmrc)
set(_zyq_empty_global ${CMAKE_BINARY_DIR}/empty-global.npmrc)
file(WRITE ${_zyq_empty_user} "")
file(WRITE ${_zyq_empty_global} "")
find_program(ZYQ_NPM npm)
set(ZYQ_NPM_REGISTRY "")
if(ZYQ_NPM)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=npm_config_registry --unset=NPM_CONFIG_REGISTRY
            ${ZYQ_NPM} config get registry --userconfig ${_zyq_empty_user} --globalconfig ${_zyq_empty_global}
    OUTPUT_VARIABLE ZYQ_NPM_REGISTRY
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(NOT ZYQ_NPM_REGISTRY)
  message(FATAL_ERROR "could not learn npm's default registry address; is npm installed?")
endif()
message(STATUS "npm default registry learned from npm")
