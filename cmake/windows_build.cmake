# The Windows programs: windowed (no console window behind them; they write to the console they
# are started from, see core/parent_console.h), and, for a MinGW build, `dist/`: a folder with
# both programs, every DLL they load that Windows does not bring, and the Qt plugins they need,
# which runs on a Windows machine with nothing else installed.

set_target_properties(velmora-launcher velmora-installer PROPERTIES WIN32_EXECUTABLE ON)

if(MSVC OR NOT CMAKE_OBJDUMP)
  return()
endif()

# Where the DLLs may come from: Qt's and the other libraries' prefixes, the MinGW target root
# (zlib, winpthread) and the compiler's own runtime (libstdc++, libgcc).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
  OUTPUT_VARIABLE velmora_runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(velmora_runtime_dir "${velmora_runtime_dll}" DIRECTORY)
get_target_property(velmora_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(velmora_qt_bin_dir "${velmora_qt_core_dll}" DIRECTORY)
set(VELMORA_WINDOWS_DLL_DIRS ${velmora_qt_bin_dir})
foreach(root IN LISTS CMAKE_PREFIX_PATH CMAKE_FIND_ROOT_PATH)
  foreach(sub bin lib)
    if(IS_DIRECTORY "${root}/${sub}")
      list(APPEND VELMORA_WINDOWS_DLL_DIRS "${root}/${sub}")
    endif()
  endforeach()
endforeach()
if(IS_DIRECTORY "${velmora_runtime_dir}")
  list(APPEND VELMORA_WINDOWS_DLL_DIRS "${velmora_runtime_dir}")
endif()
list(REMOVE_DUPLICATES VELMORA_WINDOWS_DLL_DIRS)

# folder in dist | Qt plugin. Offscreen serves headless runs; the TLS backends serve Qt Network.
set(velmora_windows_plugins
  platforms Qt6::QWindowsIntegrationPlugin
  platforms Qt6::QOffscreenIntegrationPlugin
  styles Qt6::QWindowsVistaStylePlugin
  tls Qt6::QSchannelBackendPlugin
  tls Qt6::QTlsBackendCertOnlyPlugin
  imageformats Qt6::QICOPlugin)
set(velmora_plugin_lines "")
list(LENGTH velmora_windows_plugins count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET velmora_windows_plugins ${i} folder)
  list(GET velmora_windows_plugins ${j} plugin)
  if(TARGET ${plugin})
    string(APPEND velmora_plugin_lines "list(APPEND plugins \"${folder}|$<TARGET_FILE:${plugin}>\")\n")
  endif()
endforeach()

file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/windows_dist/inputs.cmake" CONTENT
"set(dist_dir \"${CMAKE_BINARY_DIR}/dist\")
set(objdump \"${CMAKE_OBJDUMP}\")
set(programs \"$<TARGET_FILE:velmora-launcher>\" \"$<TARGET_FILE:velmora-installer>\")
set(dll_dirs \"${VELMORA_WINDOWS_DLL_DIRS}\")
set(plugins \"\")
${velmora_plugin_lines}")

add_custom_target(windows_dist ALL
  COMMAND ${CMAKE_COMMAND} -D inputs=${CMAKE_BINARY_DIR}/windows_dist/inputs.cmake
    -P ${PROJECT_SOURCE_DIR}/cmake/windows_dist.cmake
  COMMENT "Gathering the Windows programs, their DLLs and Qt plugins into dist/"
  VERBATIM)
add_dependencies(windows_dist velmora-launcher velmora-installer)

include(${PROJECT_SOURCE_DIR}/cmake/windows_installer.cmake)
