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

# launcher
set(velmora_launcher_windows_sources
  exit_signals_windows.cpp
  system_info_windows.cpp
  settings/private_paths_windows.cpp
  settings/autostart_windows.cpp
  server/output_pipe_windows.cpp
  server/server_child_windows.cpp
  server/port_check_windows.cpp
  instance/instance_address_windows.cpp)
set(velmora_launcher_windows_libs advapi32 shell32 iphlpapi ws2_32)
set(velmora_launcher_macos_sources
  exit_signals_unix.cpp
  system_info_macos.cpp
  settings/private_paths_unix.cpp
  settings/autostart_unix.cpp
  server/output_pipe_unix.cpp
  server/server_child_unix.cpp
  server/server_child_macos.cpp
  server/port_check_macos.cpp
  instance/instance_address_unix.cpp)
set(velmora_launcher_linux_sources
  exit_signals_unix.cpp
  system_info_linux.cpp
  settings/private_paths_unix.cpp
  settings/autostart_unix.cpp
  server/output_pipe_unix.cpp
  server/server_child_unix.cpp
  server/server_child_linux.cpp
  server/port_check_linux.cpp
  instance/instance_address_unix.cpp)

# installer
set(velmora_installer_windows_sources
  platform/process_runner_windows.cpp
  platform/privileges_windows.cpp
  platform/standard_streams_windows.cpp
  platform/termination_signals_windows.cpp
  platform/detached_start_windows.cpp
  platform/process_identity_windows.cpp
  platform/file_moves_windows.cpp
  uninstall/held_folder_windows.cpp
  detection/system_facts_windows.cpp
  detection/memory_status_windows.cpp
  steps/toolchain_system_windows.cpp)
set(velmora_installer_windows_libs shell32 wintrust advapi32)
set(velmora_installer_macos_sources
  platform/process_runner_unix.cpp
  platform/privileges_macos.cpp
  platform/standard_streams_unix.cpp
  platform/termination_signals_unix.cpp
  platform/detached_start_unix.cpp
  platform/process_identity_macos.cpp
  platform/file_moves_unix.cpp
  uninstall/held_folder_unix.cpp
  platform/process_stop_unix.cpp
  detection/system_facts_macos.cpp
  detection/memory_status_macos.cpp
  steps/toolchain_system_other.cpp)
set(velmora_installer_linux_sources
  platform/process_runner_unix.cpp
  platform/privileges_linux.cpp
  platform/standard_streams_unix.cpp
  platform/termination_signals_unix.cpp
  platform/detached_start_unix.cpp
  platform/process_identity_linux.cpp
  platform/file_moves_unix.cpp
  uninstall/held_folder_unix.cpp
  platform/process_stop_unix.cpp
  detection/system_facts_linux.cpp
  detection/memory_status_linux.cpp
  steps/toolchain_system_other.cpp)

# Adds the files and libraries of `part` (core, launcher, installer) for the system being built
# to `target`. Call it from the part's own folder.
function(velmora_add_system_sources target part)
  target_sources(${target} PRIVATE ${velmora_${part}_${VELMORA_SYSTEM}_sources})
  if(velmora_${part}_${VELMORA_SYSTEM}_libs)
    target_link_libraries(${target} PRIVATE ${velmora_${part}_${VELMORA_SYSTEM}_libs})
  endif()
endfunction()
