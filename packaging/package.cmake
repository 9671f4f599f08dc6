# The Debian package of both programs: `cpack -G DEB` in the build folder (`make package`).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installer and control panel of the Velmora AI music server")
# Debian wraps nothing itself: lines stay under 80 columns, and a lone "." is an empty line.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Velmora is an AI music generation server that runs on your own computer and"
  "brings its audio into a digital audio workstation through a VST3 plugin."
  "This package holds its two desktop programs."
  "."
  "velmora-installer looks at the computer (processor, memory, graphics card and"
  "the acceleration it offers) and installs the server with its Python"
  "environment, its models and its VST3 plugin, in a window or unattended."
  "."
  "velmora-launcher is the server's control panel: it keeps the server's"
  "settings, the Hugging Face token and the API keys (encrypted), starts and"
  "stops the server, shows its live log and can wait in the system tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELMORA_WEBSITE}")
# The launcher opens libcurl only when it first reaches the web (no link the tool can see); the
# installer links it, so the package still depends on it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows and the log speak in emoji; without a colour emoji font they are empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
