cmake_minimum_required(VERSION 3.25)
# Fails when a file includes from a layer above its own, or from one beside it that it must not
# know. The product's layers, from the bottom: host/api/ (the declarations shared with the stand-in
# platform), host/, admission/, plugin/. Product code reaches the framework's and Permissions'
# declarations only through host/'s adapters, and never includes the stand-ins or the test code.
#
#   cmake -DSOURCE_DIR=<the project's root> -P check_layers.cmake

# What each folder may include, by path prefix.
set(may_host_api     "host/api/" "host/compiler.h")
set(may_host         "host/")
# admission/ has sub-layers: the list store (admission/list/) below the rest, the commands
# (admission/commands/) above it.
set(may_admission_list     "admission/list/" "host/compiler.h")
set(may_admission          "admission/" "host/")
set(may_admission_commands "admission/" "host/")
set(not_admission          "admission/commands/")
set(may_plugin       "plugin/" "admission/" "host/")
set(may_standin      "standin/" "host/api/" "host/compiler.h")
set(may_testing      "testing/" "standin/" "admission/" "host/")
# The tools beside the plug-in: the RCON packets they share, the development server, and the
# operator's panel, which knows the servers only through RCON and their documented answers.
set(may_rcon         "rcon/")
set(may_devserver    "devserver/" "rcon/" "standin/" "testing/" "host/api/" "host/compiler.h")
set(may_panel        "panel/" "rcon/")
set(may_bench        "bench/" "testing/" "standin/" "admission/" "host/")
set(may_fuzz         "fuzz/" "testing/" "standin/" "admission/" "host/")
# Above host/, the framework's and Permissions' declarations come through host/'s own headers.
set(adapters_only "host/api/framework.h" "host/api/permissions.h")

set(project_folders "(host|admission|plugin|standin|testing|rcon|devserver|panel|bench|fuzz|tests)")

set(violations "")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/host/*.h" "${SOURCE_DIR}/host/*.cpp"
     "${SOURCE_DIR}/admission/*.h" "${SOURCE_DIR}/admission/*.cpp"
     "${SOURCE_DIR}/plugin/*.h" "${SOURCE_DIR}/plugin/*.cpp"
     "${SOURCE_DIR}/standin/*.h" "${SOURCE_DIR}/standin/*.cpp"
     "${SOURCE_DIR}/testing/*.h" "${SOURCE_DIR}/testing/*.cpp"
     "${SOURCE_DIR}/rcon/*.h" "${SOURCE_DIR}/rcon/*.cpp"
     "${SOURCE_DIR}/devserver/*.h" "${SOURCE_DIR}/devserver/*.cpp"
     "${SOURCE_DIR}/panel/*.h" "${SOURCE_DIR}/panel/*.cpp"
     "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp"
     "${SOURCE_DIR}/fuzz/*.h" "${SOURCE_DIR}/fuzz/*.cpp")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found below ${SOURCE_DIR}")
endif()
foreach(file IN LISTS files)
  if(file MATCHES "^host/api/")
    set(layer host_api)
  elseif(file MATCHES "^admission/(list|commands)/")
    set(layer admission_${CMAKE_MATCH_1})
  else()
    string(REGEX REPLACE "/.*" "" layer "${file}")
  endif()
  set(allowed ${may_${layer}})
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" included
           "${line}")
    if(NOT included MATCHES "/")
      continue()  # a header beside it, or a system one
    endif()
    # In angle brackets too, a path into one of the project's folders is the project's own header.
    if(line MATCHES "<" AND NOT included MATCHES "^${project_folders}/")
      continue()  # a library's
    endif()
    set(ok FALSE)
    foreach(prefix IN LISTS allowed)
      string(FIND "${included}" "${prefix}" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    if(ok AND layer MATCHES "^(admission|plugin)" AND included IN_LIST adapters_only)
      set(ok FALSE)
    endif()
    foreach(prefix IN LISTS not_${layer})
      string(FIND "${included}" "${prefix}" at)
      if(at EQUAL 0)
        set(ok FALSE)
      endif()
    endforeach()
    if(NOT ok)
      string(APPEND violations "\n  ${file} includes \"${included}\"")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "includes that point up or across the layers:${violations}")
endif()
message(STATUS "${count} files include only what lies below them")
