# Each system's own source files and libraries, per library, named in this one place. The build
# takes the lists of the system it builds for; the Windows compile check (windows_check.cmake)
# takes the Windows lists on every system, so no Windows file is code that nobody compiled.
# Paths are relative to the library's folder. A `_unix` file serves macOS and Linux alike; a
# `_macos` or `_linux` file holds only what has no POSIX form.

if(WIN32)
  set(VELMORA_SYSTEM windows)
elseif(APPLE)
  set(VELMORA_SYSTEM macos)
else()
  set(VELMORA_SYSTEM linux)
endif()

# core
set(velmora_core_windows_sources machine_identity_windows.cpp parent_console_windows.cpp)
set(velmora_core_macos_sources machine_identity_unix.cpp parent_console_unix.cpp)
set(velmora_core_linux_sources machine_identity_unix.cpp parent_console_unix.cpp)
# gui
set(velmora_gui_windows_sources font_engine_windows.cpp)
set(velmora_gui_macos_sources font_engine_unix.cpp)
set(velmora_gui_linux_sources font_engine_unix.cpp)
# libcurl opened at the first request: Unix only (on Windows the programs link curl as usual).
set(velmora_curl_on_demand_macos_sources curl_on_demand_unix.cpp)
set(velmora_curl_on_demand_linux_sources curl_on_demand_unix.cpp)

# launcher (the composition root, and the parts with files of their own per system)
set(velmora_launcher_windows_sources
  exit_signals_windows.cpp
  system_info_windows.cpp
  instance/instance_address_windows.cpp)
set(velmora_launcher_windows_libs advapi32 shell32)
set(velmora_launcher_macos_sources
  exit_signals_unix.cpp
  system_info_macos.cpp
  instance/instance_address_unix.cpp)
set(velmora_launcher_linux_sources
  exit_signals_unix.cpp
  system_info_linux.cpp
  instance/instance_address_unix.cpp)
set(velmora_launcher_settings_windows_sources settings/private_paths_windows.cpp settings/autostart_windows.cpp)
set(velmora_launcher_settings_windows_libs advapi32)
set(velmora_launcher_settings_macos_sources settings/private_paths_unix.cpp settings/autostart_unix.cpp)
set(velmora_launcher_settings_linux_sources settings/private_paths_unix.cpp settings/autostart_unix.cpp)
set(velmora_launcher_server_windows_sources
  server/output_pipe_windows.cpp
  server/server_child_windows.cpp
  server/port_check_windows.cpp)
set(velmora_launcher_server_windows_libs iphlpapi ws2_32)
set(velmora_launcher_server_macos_sources
  server/output_pipe_unix.cpp
  server/server_child_unix.cpp
  server/server_child_macos.cpp
  server/port_check_macos.cpp)
set(velmora_launcher_server_linux_sources
  server/output_pipe_unix.cpp
  server/server_child_unix.cpp
  server/server_child_linux.cpp
  server/port_check_linux.cpp)

# installer, per layer
set(velmora_installer_platform_windows_sources
  platform/process_runner_windows.cpp
  platform/privileges_windows.cpp
  platform/standard_streams_windows.cpp
  platform/termination_signals_windows.cpp
  platform/detached_start_windows.cpp
  platform/process_identity_windows.cpp
  platform/file_moves_windows.cpp
  platform/os_facts_windows.cpp)
set(velmora_installer_platform_windows_libs shell32 advapi32)
set(velmora_installer_platform_macos_sources
  platform/process_runner_unix.cpp
  platform/privileges_macos.cpp
  platform/standard_streams_unix.cpp
  platform/termination_signals_unix.cpp
  platform/detached_start_unix.cpp
  platform/process_identity_macos.cpp
  platform/process_stop_unix.cpp
  platform/file_moves_unix.cpp
  platform/os_facts_macos.cpp)
set(velmora_installer_platform_linux_sources
  platform/process_runner_unix.cpp
  platform/privileges_linux.cpp
  platform/standard_streams_unix.cpp
  platform/termination_signals_unix.cpp
  platform/detached_start_unix.cpp
  platform/process_identity_linux.cpp
  platform/process_stop_unix.cpp
  platform/file_moves_unix.cpp
  platform/os_facts_linux.cpp)
set(velmora_installer_detection_windows_sources detection/memory_status_windows.cpp)
set(velmora_installer_detection_macos_sources detection/memory_status_macos.cpp)
set(velmora_installer_detection_linux_sources detection/memory_status_linux.cpp)
set(velmora_installer_steps_windows_sources steps/toolchain_system_windows.cpp)
set(velmora_installer_steps_windows_libs wintrust advapi32)
set(velmora_installer_steps_macos_sources steps/toolchain_system_other.cpp)
set(velmora_installer_steps_linux_sources steps/toolchain_system_other.cpp)
set(velmora_installer_cli_windows_sources uninstall/held_folder_windows.cpp)
set(velmora_installer_cli_macos_sources uninstall/held_folder_unix.cpp)
set(velmora_installer_cli_linux_sources uninstall/held_folder_unix.cpp)

# Adds the files and libraries of `part` (core, launcher_settings, installer_platform…) for the system being built
# to `target`. Call it from the part's own folder.
function(velmora_add_system_sources target part)
  target_sources(${target} PRIVATE ${velmora_${part}_${VELMORA_SYSTEM}_sources})
  if(velmora_${part}_${VELMORA_SYSTEM}_libs)
    target_link_libraries(${target} PRIVATE ${velmora_${part}_${VELMORA_SYSTEM}_libs})
  endif()
endfunction()
