# Run by the build (cmake -P) for one library: fails when one of its sources includes a file
# its layer may not reach. CONFIG names a file that sets TARGET, FILES and FORBIDDEN; STAMP is
# touched when every include is allowed.

include("${CONFIG}")
set(faults "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    foreach(prefix IN LISTS FORBIDDEN)
      string(FIND "${included}" "${prefix}" at)
      if(at EQUAL 0)
        string(APPEND faults "  ${file}: includes ${included}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "${TARGET} may not include from ${FORBIDDEN} (a layer above it, or widgets):\n"
    "${faults}See docs/ARCHITECTURE.md for where the code belongs.")
endif()
file(TOUCH "${STAMP}")
