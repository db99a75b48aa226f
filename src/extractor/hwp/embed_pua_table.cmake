# Writes a C++ source whose builtin_pua_table() returns the bytes of INPUT,
# held as one raw string literal (the table has no ")pua_table"" in it).
file(READ "${INPUT}" text)
string(FIND "${text}" ")pua_table\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from pua_table.tsv by embed_pua_table.cmake; do not edit.\n"
  "#include \"extractor/hwp/pua.h\"\n\nnamespace vostrel::hwp {\n\n"
  "std::string_view builtin_pua_table() {\n"
  "  static constexpr char kTable[] = R\"pua_table(${text})pua_table\";\n"
  "  return std::string_view(kTable, sizeof kTable - 1);\n}\n\n"
  "}  // namespace vostrel::hwp\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
