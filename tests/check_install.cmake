# Installs the build into a fresh server folder twice: the first time puts the plug-in and the
# default config.json in ArkApi/Plugins/Wardlane, the second keeps the config.json found there.
file(REMOVE_RECURSE ${SERVER_DIR})
set(plugin_dir ${SERVER_DIR}/ArkApi/Plugins/Wardlane)

function(install_build)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SERVER_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
  endif()
endfunction()

install_build()
foreach(file ${PLUGIN_NAME} config.json)
  if(NOT EXISTS ${plugin_dir}/${file})
    message(FATAL_ERROR "${plugin_dir}/${file} was not installed")
  endif()
endforeach()
file(READ ${plugin_dir}/config.json config)
if(NOT config MATCHES "^{\"Interval\": 60}")
  message(FATAL_ERROR "unexpected default config.json: ${config}")
endif()

file(WRITE ${plugin_dir}/config.json "{\"Interval\": 5}")
install_build()
file(READ ${plugin_dir}/config.json config)
if(NOT config STREQUAL "{\"Interval\": 5}")
  message(FATAL_ERROR "the operator's config.json was replaced: ${config}")
endif()
file(REMOVE_RECURSE ${SERVER_DIR})
message(STATUS "installed into ${plugin_dir}")
