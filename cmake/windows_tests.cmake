# A cross build for Windows runs the tests that need no Linux tool under Wine: each is a CTest
# entry labelled `wine`, started through Wine with the Windows DLL folders on WINEPATH, in a
# Wine prefix of this build folder. `make test-windows` builds the `windows_tests` target and
# runs `ctest -L wine`. The tests left out need Linux tools (sh scripts, python3 fakes, Xvfb)
# or what Wine has not (see README's Windows section).

set(VELMORA_WINDOWS_TESTS
  test_log_line
  test_fernet_vectors
  test_secure_storage
  test_secure_storage_identity
  test_windows_runtime
  test_windows_server
  test_windows_download
  test_windows_installation
  test_installer_process_tree)

find_program(VELMORA_WINE NAMES wine64 wine)
find_program(VELMORA_WINESERVER NAMES wineserver)
if(NOT VELMORA_WINE OR NOT VELMORA_WINESERVER)
  message(STATUS "Wine not found: the Windows tests are built but not run (scripts/setup installs it)")
endif()

set(VELMORA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
# Qt under Wine: the platform plugin through WINEQT_* (Wine hands a program no QT_* variable), QtTest's
# output on standard error, and Linux fonts for the offscreen platform, which has no Windows'.
# Wine's drive Z: is the Linux root.
list(TRANSFORM VELMORA_WINDOWS_DLL_DIRS PREPEND "Z:" OUTPUT_VARIABLE velmora_wine_path)
string(REPLACE ";" "\\;" velmora_wine_path "${velmora_wine_path}")
set(VELMORA_WINE_ENVIRONMENT
  "WINEPREFIX=${VELMORA_WINE_PREFIX}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d"
  "WINEPATH=${velmora_wine_path}"
  "WINEQT_QPA_PLATFORM=offscreen"
  "WINEQT_FORCE_STDERR_LOGGING=1"
  "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu"
  "LC_ALL=C.UTF-8")

add_custom_target(windows_tests)

# Wine's server outlives the programs it serves and keeps their output open: started first,
# with its own output sent nowhere, ctest is not left waiting on it; ended after the last test.
set(velmora_wine_session ${PROJECT_SOURCE_DIR}/tests/windows/wine_session.sh)
add_test(NAME wine_session_start COMMAND ${velmora_wine_session} start)
add_test(NAME wine_session_stop COMMAND ${velmora_wine_session} stop)
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 300
  ENVIRONMENT "${VELMORA_WINE_ENVIRONMENT};VELMORA_WINE=${VELMORA_WINE};VELMORA_WINESERVER=${VELMORA_WINESERVER}")
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine
  ENVIRONMENT "${VELMORA_WINE_ENVIRONMENT};VELMORA_WINE=${VELMORA_WINE};VELMORA_WINESERVER=${VELMORA_WINESERVER}")

# velmora_add_wine_test(<target> [ENV ...]): the test program `target` run under Wine.
function(velmora_add_wine_test name)
  cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
  add_dependencies(windows_tests ${name})
  add_test(NAME ${name} COMMAND ${VELMORA_WINE} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS wine
    ENVIRONMENT "${VELMORA_WINE_ENVIRONMENT};VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()
