# Writes build_info.h with the SHA-256 of the source tree and the compiler
# line. Run at every build; the header is rewritten only when it changes.
# The digest equals, from the repository root:
#   find CMakeLists.txt cmake src pdf-engine -type f | LC_ALL=C sort | xargs sha256sum | sha256sum
# Inputs: SOURCE_DIR, OUTPUT, COMPILER_LINE.
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
  "${SOURCE_DIR}/cmake/*" "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/pdf-engine/*")
list(APPEND files CMakeLists.txt)
list(SORT files)
set(manifest "")
foreach(f IN LISTS files)
  file(SHA256 "${SOURCE_DIR}/${f}" h)
  string(APPEND manifest "${h}  ${f}\n")
endforeach()
string(SHA256 digest "${manifest}")
string(REPLACE "\\" "\\\\" compiler "${COMPILER_LINE}")
string(REPLACE "\"" "\\\"" compiler "${compiler}")
set(content "#pragma once\n#define VOSTREL_SOURCE_SHA256 \"${digest}\"\n#define VOSTREL_COMPILER_LINE \"${compiler}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
