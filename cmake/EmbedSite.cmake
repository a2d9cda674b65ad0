# vemmick_embed_site(<target> BASE_DIR <dir> FILES <relative paths...> [DEPENDS <extra deps...>])
#
# Makes the static library <target> that compiles the given files into the executable's dashboard file table:
# one generated source per file (named after the MD5 of its key "site/<relative path>") and one source with
# qo::get_dataptr over all keys. A file's source is regenerated only when that file changes. DEPENDS names
# targets or files that produce the files (for example a bundling step).
set(VEMMICK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tools/embed_site.py)

function(vemmick_embed_site target)
  cmake_parse_arguments(ARG "" "BASE_DIR" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_BASE_DIR OR NOT ARG_FILES)
    message(FATAL_ERROR "vemmick_embed_site: BASE_DIR and FILES are required")
  endif()
  get_filename_component(script ${VEMMICK_EMBED_SCRIPT} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  file(MAKE_DIRECTORY ${out_dir})

  set(sources)
  foreach(relative IN LISTS ARG_FILES)
    string(MD5 digest "site/${relative}")
    set(out ${out_dir}/${digest}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${Python3_EXECUTABLE} ${script} file ${ARG_BASE_DIR} ${relative} ${out}
      DEPENDS ${ARG_BASE_DIR}/${relative} ${script} ${ARG_DEPENDS}
      COMMENT "Embedding site/${relative}"
      VERBATIM)
    list(APPEND sources ${out})
  endforeach()

  set(index ${out_dir}/get_dataptr.cpp)
  add_custom_command(
    OUTPUT ${index}
    COMMAND ${Python3_EXECUTABLE} ${script} index ${index} ${ARG_FILES}
    DEPENDS ${script}
    COMMENT "Generating the dashboard file index of ${target}"
    VERBATIM)

  add_library(${target} STATIC ${sources} ${index})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qvx)
  # The file data need no optimisation or debug information; this keeps large files quick to compile.
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-O0;-g0")
endfunction()
