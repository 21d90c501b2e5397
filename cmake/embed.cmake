# Turns INPUT into a C++ source defining the document's bytes, unchanged.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',){16}))" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from src/config/config.yaml at build time; do not edit.
#include <cstddef>
#include <string_view>

namespace tessary::config {
namespace {
constexpr char kBytes[] = {
  ${bytes}
  '\\0'};
}  // namespace
extern const std::string_view kDocument(kBytes, ${size});
}  // namespace tessary::config
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
