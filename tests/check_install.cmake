# Installs the build into a fresh server folder twice: the first time puts the plug-in, its
# PluginInfo.json and the default config.json in ArkApi/Plugins/Wardlane, the second keeps the
# config.json found there. Then once more with DESTDIR set: everything below DESTDIR, once.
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
foreach(file ${PLUGIN_NAME} config.json PluginInfo.json)
  if(NOT EXISTS ${plugin_dir}/${file})
    message(FATAL_ERROR "${plugin_dir}/${file} was not installed")
  endif()
endforeach()
file(READ ${plugin_dir}/config.json config)
if(NOT config MATCHES "^{\"Interval\": 60}")
  message(FATAL_ERROR "unexpected default config.json: ${config}")
endif()

file(READ ${plugin_dir}/PluginInfo.json info)
string(JSON full_name GET "${info}" FullName)
string(JSON version_type TYPE "${info}" Version)
string(JSON version GET "${info}" Version)
string(JSON min_api GET "${info}" MinApiVersion)
string(JSON description GET "${info}" Description)
string(JSON dependencies ERROR_VARIABLE no_dependencies GET "${info}" Dependencies)
if(NOT full_name STREQUAL "Wardlane" OR NOT version_type STREQUAL "NUMBER"
   OR NOT version STREQUAL "${EXPECTED_VERSION}" OR NOT min_api STREQUAL "0"
   OR description STREQUAL "" OR NOT no_dependencies)
  message(FATAL_ERROR "unexpected PluginInfo.json: ${info}")
endif()

file(WRITE ${plugin_dir}/config.json "{\"Interval\": 5}")
install_build()
file(READ ${plugin_dir}/config.json config)
if(NOT config STREQUAL "{\"Interval\": 5}")
  message(FATAL_ERROR "the operator's config.json was replaced: ${config}")
endif()
file(REMOVE_RECURSE ${SERVER_DIR})

set(destdir ${SERVER_DIR}-destdir)
file(REMOVE_RECURSE ${destdir})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SERVER_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install with DESTDIR failed:\n${out}")
endif()
foreach(file ${PLUGIN_NAME} config.json PluginInfo.json)
  if(NOT EXISTS ${destdir}${plugin_dir}/${file})
    message(FATAL_ERROR "with DESTDIR, ${file} is not at ${destdir}${plugin_dir}")
  endif()
endforeach()
file(GLOB_RECURSE twice ${destdir}${destdir}/*)
if(twice OR EXISTS ${SERVER_DIR})
  message(FATAL_ERROR "with DESTDIR, files went elsewhere too: ${twice}")
endif()
file(REMOVE_RECURSE ${destdir})
message(STATUS "installed into ${plugin_dir}")
