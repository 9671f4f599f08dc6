# Writes what a Windows build compiles, for the Windows compile check: per library and program,
# its common sources (this build's sources without any system's own files), the Windows files
# of system_sources.cmake, and the definitions, include folders and options this build uses.
# The check itself is tests/windows_build/check_windows_sources.py.

# target part (part empty: a program with no files of its own per system)
set(velmora_windows_check_targets
  velmora_core core
  velmora_gui gui
  velmora_launcher_text ""
  velmora_launcher_log ""
  velmora_launcher_settings launcher_settings
  velmora_launcher_keys ""
  velmora_launcher_server launcher_server
  velmora_launcher_tray ""
  velmora_launcher_onboarding ""
  velmora_launcher_ui ""
  velmora_launcher_lib launcher
  velmora-launcher ""
  velmora_installer_platform installer_platform
  velmora_installer_detection installer_detection
  velmora_installer_steps installer_steps
  velmora_installer_pipeline ""
  velmora_installer_cli installer_cli
  velmora_installer_ui ""
  velmora_installer_controller ""
  velmora_installer_lib ""
  velmora-installer "")
# Each program and the libraries it links, as a Windows build would link them.
set(velmora_windows_check_programs
  "velmora-launcher velmora_launcher_lib velmora_launcher_ui velmora_launcher_onboarding velmora_launcher_tray velmora_launcher_server velmora_launcher_keys velmora_launcher_settings velmora_launcher_log velmora_launcher_text velmora_gui velmora_core"
  "velmora-installer velmora_installer_lib velmora_installer_controller velmora_installer_ui velmora_installer_cli velmora_installer_pipeline velmora_installer_steps velmora_installer_detection velmora_installer_platform velmora_gui velmora_core")

set(content "")
foreach(program IN LISTS velmora_windows_check_programs)
  string(APPEND content "program ${program}\n")
endforeach()
list(LENGTH velmora_windows_check_targets count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET velmora_windows_check_targets ${i} target)
  list(GET velmora_windows_check_targets ${j} part)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(bin ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  set(system_files "")
  set(windows_files "")
  if(part)
    foreach(system windows macos linux)
      foreach(file IN LISTS velmora_${part}_${system}_sources)
        list(APPEND system_files "${dir}/${file}")
        if(system STREQUAL "windows")
          list(APPEND windows_files "${dir}/${file}")
        endif()
      endforeach()
    endforeach()
  endif()
  string(APPEND content "target ${target}\n")
  string(APPEND content "define $<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,\ndefine >\n")
  string(APPEND content "include $<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\ninclude >\n")
  string(APPEND content "include ${bin}/${target}_autogen/include\n")
  string(APPEND content "option $<JOIN:$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>,\noption >\n")
  string(APPEND content "moc ${bin}/${target}_autogen/mocs_compilation.cpp\n")
  foreach(file IN LISTS sources)
    if(NOT file MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
    if(NOT path IN_LIST system_files)
      string(APPEND content "common ${path}\n")
    endif()
  endforeach()
  foreach(path IN LISTS windows_files)
    string(APPEND content "system ${path}\n")
  endforeach()
endforeach()
file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/windows_check/sources.txt" CONTENT "${content}")
