# Script mode: copies the Windows programs and the Qt plugins into dist/, then every DLL they
# import that one of the library folders holds, and the DLLs those import in turn. A DLL that
# no folder holds is Windows' own (KERNEL32, USER32, ...) and stays out.
# Input: -D inputs=<file> written by windows_build.cmake.

include(${inputs})

# Copies `file` into `folder` of dist/ and queues it for its own imports.
macro(take file folder)
  get_filename_component(name "${file}" NAME)
  file(MAKE_DIRECTORY "${dist_dir}/${folder}")
  file(COPY_FILE "${file}" "${dist_dir}/${folder}/${name}" ONLY_IF_DIFFERENT)
  list(APPEND queue "${file}")
endmacro()

set(queue "")
set(seen "")
foreach(program IN LISTS programs)
  take("${program}" ".")
endforeach()
foreach(entry IN LISTS plugins)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 file)
  take("${file}" "${folder}")
endforeach()

while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${objdump}" -p "${file}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the imports of ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${key}")
    foreach(dir IN LISTS dll_dirs)
      if(EXISTS "${dir}/${dll}")
        take("${dir}/${dll}" ".")
        break()
      endif()
    endforeach()
  endforeach()
endwhile()
