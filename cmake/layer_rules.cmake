# The layers hold by the build, not by convention. Two means do it:
# - a library links only what its layer may use, so a header of a library it does not link
#   (a widget header in a launcher part, say) is not found and the compile fails;
# - velmora_forbid_includes names the project folders a library may not include from, and a
#   check that runs before the library is compiled fails the build on such an include, even
#   one of a header that would compile (a `ui/` header that declares no widget).
# docs/ARCHITECTURE.md draws the layers these rules keep.

set(VELMORA_LAYER_CHECK "${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake")

# velmora_forbid_includes(<target> <prefix>...): no source of <target> may include a file
# whose path starts with one of the prefixes ("launcher/ui/", "QtWidgets/"…). Sources added to
# the target later in the same folder are checked too.
function(velmora_forbid_includes target)
  set_property(TARGET ${target} APPEND PROPERTY VELMORA_FORBIDDEN_INCLUDES ${ARGN})
  get_property(armed TARGET ${target} PROPERTY VELMORA_INCLUDE_CHECK_ARMED)
  if(NOT armed)
    set_property(TARGET ${target} PROPERTY VELMORA_INCLUDE_CHECK_ARMED TRUE)
    # A deferred call reads its arguments when it runs: the target's name goes in as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _velmora_add_include_check [[${target}]])")
  endif()
endfunction()

function(_velmora_add_include_check target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(forbidden ${target} VELMORA_FORBIDDEN_INCLUDES)
  set(files "")
  foreach(file IN LISTS sources)
    if(file MATCHES "\\.(h|cpp)$")
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
      list(APPEND files "${path}")
    endif()
  endforeach()
  set(config "${CMAKE_CURRENT_BINARY_DIR}/${target}_include_rule.cmake")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_include_rule.stamp")
  file(WRITE "${config}" "set(TARGET \"${target}\")\nset(FILES \"${files}\")\nset(FORBIDDEN \"${forbidden}\")\n")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -DSTAMP=${stamp} -P ${VELMORA_LAYER_CHECK}
    DEPENDS ${files} "${config}" "${VELMORA_LAYER_CHECK}"
    COMMENT "Checking the includes of ${target} against its layer"
    VERBATIM)
  add_custom_target(${target}_include_rule DEPENDS "${stamp}")
  add_dependencies(${target} ${target}_include_rule)
endfunction()
