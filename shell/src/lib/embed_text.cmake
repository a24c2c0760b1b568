# Writes OUTPUT: a C++ source defining the string_view NAME (namespace
# pelnor) with the bytes of INPUT. Run with cmake -P at build time.
file(READ "${INPUT}" text)
if(text MATCHES "\\)pelnor_embed\"")
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace pelnor {\n\n"
  "const std::string_view ${NAME} = R\"pelnor_embed(${text})pelnor_embed\";\n\n"
  "}  // namespace pelnor\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
