# `windows_installer`: velmora-desktop-<version>-win64-setup.exe, made with NSIS from dist/.
find_program(VELMORA_MAKENSIS makensis)
if(NOT VELMORA_MAKENSIS)
  add_custom_target(windows_installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install Debian's nsis (scripts/setup does so with a Windows prefix)"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

set(VELMORA_WINDOWS_SETUP "${CMAKE_BINARY_DIR}/velmora-desktop-${PROJECT_VERSION}-win64-setup.exe")
set(lists_dir "${CMAKE_BINARY_DIR}/windows_installer")
add_custom_target(windows_installer
  COMMAND ${CMAKE_COMMAND} -D dist=${CMAKE_BINARY_DIR}/dist -D files=${lists_dir}/files.nsh
    -D unfiles=${lists_dir}/unfiles.nsh -P ${PROJECT_SOURCE_DIR}/cmake/windows_installer_files.cmake
  COMMAND ${VELMORA_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DOUTFILE=${VELMORA_WINDOWS_SETUP}
    -DFILES=${lists_dir}/files.nsh -DUNFILES=${lists_dir}/unfiles.nsh
    ${PROJECT_SOURCE_DIR}/packaging/windows/velmora-desktop.nsi
  BYPRODUCTS ${VELMORA_WINDOWS_SETUP}
  COMMENT "Making the Windows installer velmora-desktop-${PROJECT_VERSION}-win64-setup.exe"
  VERBATIM)
add_dependencies(windows_installer windows_dist)
