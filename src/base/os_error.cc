#include "base/os_error.h"

#include <cctype>
#include <cstring>

namespace tessary::base {

std::string ErrnoText(int err) {
  // strerrordesc_np returns the untranslated text from a static table, so it
  // needs no buffer and is safe from any thread, unlike strerror.
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  // "Input/output error" reads "input/output error"; an acronym such as
  // "RPC struct is bad" keeps its capitals.
  if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string OsError(std::string_view op, std::string_view path, int err) {
  std::string out;
  out.reserve(op.size() + path.size() + 40);
  out.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return out;
}

}  // namespace tessary::base
