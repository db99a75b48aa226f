# Writes a C++ source that holds the bytes of INPUT as `const char NAME[]`
# (not NUL-terminated) and `const size_t NAME_size`, in namespace vostrel::cli.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT_NAME} by embed_file.cmake; do not edit.\n"
  "#include <cstddef>\n\nnamespace vostrel::cli {\n\n"
  "extern const char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n"
  "const char ${NAME}[] = {\n    ${body}};\n"
  "const std::size_t ${NAME}_size = ${size};\n\n}  // namespace vostrel::cli\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
