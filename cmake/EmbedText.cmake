# mv_embed_text(<target> <function> <file>)
# Adds to <target> a generated source that defines
#   std::string_view <function>();
# returning the bytes of <file>; the build regenerates it when the file changes.
set(MV_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake")
function(mv_embed_text target function file)
  get_filename_component(abs "${file}" ABSOLUTE)
  string(REPLACE "::" "_" stem "${function}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DFUNCTION=${function} -P ${MV_EMBED_SCRIPT}
    DEPENDS "${abs}" "${MV_EMBED_SCRIPT}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
