# Writes the PEM bundle INPUT as a C++ byte array into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "certificate bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace zuvavir::core::detail {\n"
  "extern const unsigned char kCaBundle[];\n"
  "extern const std::size_t kCaBundleSize;\n"
  "const unsigned char kCaBundle[] = {\n${bytes}};\n"
  "const std::size_t kCaBundleSize = sizeof(kCaBundle);\n"
  "}  // namespace zuvavir::core::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
