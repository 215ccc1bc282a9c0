# Embedding files in the program as C++ sources.
#
# olvane_embed_file(<out_var> FILE <path> NAMESPACE <ns> NAME <symbol>)
#   Adds a build step that turns <path> into a C++ source defining
#     const unsigned char <ns>::<symbol>[];   // the bytes, then one zero byte
#     const std::size_t   <ns>::<symbol>Size; // the number of bytes of the file
#   and appends the source's path to <out_var>. The zero byte that follows the
#   bytes lets a text be used as a C string; it is not counted in the size.
#   A hand-written header declares the two names for their users.
#
# The same file, run as a script (cmake -P) with INPUT, OUTPUT, NAMESPACE and
# NAME set, writes the source; no tool besides CMake is needed.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Sixteen bytes per line.
  string(REPEAT "[0-9a-f]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(input_name "${INPUT}" NAME)
  set(content "// Generated at build time from ${input_name}; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const unsigned char ${NAME}[];
extern const std::size_t ${NAME}Size;

alignas(16) const unsigned char ${NAME}[] = {
${bytes}0x00};
const std::size_t ${NAME}Size = ${size};

}  // namespace ${NAMESPACE}
")
  file(WRITE "${OUTPUT}.tmp" "${content}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(OLVANE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(olvane_embed_file out_var)
  cmake_parse_arguments(ARG "" "FILE;NAMESPACE;NAME" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_NAMESPACE OR NOT ARG_NAME)
    message(FATAL_ERROR "olvane_embed_file needs FILE, NAMESPACE and NAME")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_NAMESPACE}_${ARG_NAME}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
    COMMAND ${CMAKE_COMMAND}
            -DINPUT=${ARG_FILE} -DOUTPUT=${output}
            -DNAMESPACE=${ARG_NAMESPACE} -DNAME=${ARG_NAME}
            -P "${OLVANE_EMBED_SCRIPT}"
    DEPENDS "${ARG_FILE}" "${OLVANE_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()
