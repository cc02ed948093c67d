# mv_embed_web_client(TARGET <name> DIR <folder> NAMESPACE <c++ namespace>
#                     [HEADER <include path>])
#
# Creates the static library <name> that carries the web client in <folder> as
# a compiled-in asset bundle and defines
#     const mv::assets::AssetStore& <namespace>::embedded_store();
# declared in the generated header <include path> (default: <name>.hpp), which
# the library puts on its users' include path. The bundle is generated again
# whenever a file of <folder> changes, or one is added or removed.
#
# Other CMakeLists use it after include(${MV_EMBED_WEB_CLIENT_MODULE}).

include_guard(GLOBAL)

set(MV_EMBED_WEB_CLIENT_MODULE "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL
    "The CMake module that defines mv_embed_web_client()")

function(mv_embed_web_client)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;DIR;NAMESPACE;HEADER" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mv_embed_web_client: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required TARGET DIR NAMESPACE)
    if(NOT arg_${required})
      message(FATAL_ERROR "mv_embed_web_client: ${required} is required")
    endif()
  endforeach()
  if(NOT arg_HEADER)
    set(arg_HEADER "${arg_TARGET}.hpp")
  endif()

  get_filename_component(dir "${arg_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "mv_embed_web_client: ${dir} is not a folder")
  endif()

  # CONFIGURE_DEPENDS makes the build check the folder for added and removed
  # files; the listed files make it regenerate when one of them changes.
  file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dir}/*")

  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}")
  set(out_cpp "${out_dir}/${arg_TARGET}.cpp")
  set(out_hpp "${out_dir}/include/${arg_HEADER}")

  # A removed file changes no input's time; the list of inputs, rewritten
  # only when it changes, makes its removal regenerate the bundle too.
  list(SORT inputs)
  string(JOIN "\n" input_list ${inputs})
  set(list_file "${out_dir}/inputs.txt")
  file(WRITE "${list_file}.tmp" "${input_list}\n")
  file(COPY_FILE "${list_file}.tmp" "${list_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${list_file}.tmp")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_hpp}"
    COMMAND mv_bundle_gen
            --dir "${dir}"
            --namespace "${arg_NAMESPACE}"
            --header "${arg_HEADER}"
            --out-cpp "${out_cpp}"
            --out-hpp "${out_hpp}"
    DEPENDS mv_bundle_gen ${inputs} "${list_file}"
    COMMENT "Bundling the web client ${dir} into ${arg_TARGET}"
    VERBATIM)

  add_library(${arg_TARGET} STATIC "${out_cpp}" "${out_hpp}")
  target_include_directories(${arg_TARGET} PUBLIC "${out_dir}/include")
  target_link_libraries(${arg_TARGET} PUBLIC mv_assets)
endfunction()
