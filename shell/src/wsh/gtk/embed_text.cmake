# wsh_embed_text(<target> FILE <path> SYMBOL <name> NAMESPACE <ns>)
# Compiles the bytes of FILE into <target> as the constant
#   ns::name : const unsigned char[] (NUL-terminated) with ns::name_size bytes before the NUL.
# The bytes go through a hexadecimal dump, so the text needs no escaping, and
# the source is regenerated whenever FILE changes.
set(WSH_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_generate.cmake)

function(wsh_embed_text target)
  cmake_parse_arguments(ARG "" "FILE;SYMBOL;NAMESPACE" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_SYMBOL OR NOT ARG_NAMESPACE)
    message(FATAL_ERROR "wsh_embed_text: FILE, SYMBOL and NAMESPACE are required")
  endif()
  get_filename_component(input ${ARG_FILE} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
            -DSYMBOL=${ARG_SYMBOL} -DNAMESPACE=${ARG_NAMESPACE} -P ${WSH_EMBED_TEXT_SCRIPT}
    DEPENDS ${input} ${WSH_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
