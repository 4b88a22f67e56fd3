# Dependencies of the Windows build, from Debian's packages: spdlog and fmt header-only, nlohmann json,
# Asio, CLI11 and xxHash (used inline) from their headers, GoogleTest built from Debian's sources. Only those header
# folders go on the include path, never /usr/include as a whole.

set(WARDLANE_HEADERS ${CMAKE_BINARY_DIR}/third_party_headers)
file(MAKE_DIRECTORY ${WARDLANE_HEADERS})
foreach(entry spdlog fmt nlohmann asio asio.hpp CLI xxhash.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${WARDLANE_HEADERS}/${entry} SYMBOLIC)
endforeach()

add_library(wardlane_third_party_headers INTERFACE)
target_include_directories(wardlane_third_party_headers SYSTEM INTERFACE ${WARDLANE_HEADERS})
add_library(fmt::fmt ALIAS wardlane_third_party_headers)
add_library(nlohmann_json::nlohmann_json ALIAS wardlane_third_party_headers)
add_library(CLI11::CLI11 ALIAS wardlane_third_party_headers)
target_compile_definitions(wardlane_third_party_headers INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS wardlane_third_party_headers)

# Every program and library in one folder, with the C++ runtime the MinGW build needs beside them,
# shared by all of them as libstdc++ is on Linux.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
file(COPY ${libstdcxx} ${libgcc} /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
     DESTINATION ${CMAKE_BINARY_DIR}/bin)

# The plug-in's import library for the framework, from the declared list of imports.
find_program(DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(arkapi_import_lib ${CMAKE_BINARY_DIR}/libArkApi_imports.a)
add_custom_command(OUTPUT ${arkapi_import_lib}
                   COMMAND ${DLLTOOL} -d ${CMAKE_SOURCE_DIR}/host/ArkApi.def -l ${arkapi_import_lib}
                   DEPENDS ${CMAKE_SOURCE_DIR}/host/ArkApi.def)
add_custom_target(arkapi_import_lib DEPENDS ${arkapi_import_lib})
add_library(arkapi_imports STATIC IMPORTED GLOBAL)
set_target_properties(arkapi_imports PROPERTIES IMPORTED_LOCATION ${arkapi_import_lib})
add_dependencies(arkapi_imports arkapi_import_lib)

# Wine makes its prefix at the first program it runs; do that once here rather than in parallel
# test discoveries.
if(NOT EXISTS ${CMAKE_BINARY_DIR}/wineprefix/system.reg)
  message(STATUS "Preparing the Wine prefix")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit
                  OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
endif()
