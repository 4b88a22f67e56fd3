cmake_minimum_required(VERSION 3.25)
# Fails when the plug-in library needs a framework function that the framework of a real server
# does not export: such a plug-in would not load there. The framework's functions that it may use:
set(allowed
  "GetAddress(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
  "GetLogSinks()"
  "ArkApi::GetApiUtils()"
  "ArkApi::GetCommands()"
  "ArkApi::GetHooks()"
  "ArkApi::Tools::GetCurrentDir[abi:cxx11]()")
execute_process(COMMAND nm -DC --undefined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(unexpected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *U " "" name "${line}")
  if(name MATCHES "^(ArkApi::|GetAddress|GetLogSinks)" AND NOT name IN_LIST allowed)
    string(APPEND unexpected "\n  ${name}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "the plug-in needs framework functions that a real framework lacks:${unexpected}")
endif()
message(STATUS "the plug-in needs only the framework's own functions")
