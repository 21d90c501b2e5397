#include "base/log.h"

#include "base/output.h"
#include "base/terminal_escape.h"
#include "base/time_format.h"

namespace tessary::base {

std::string FormatLogLine(std::time_t t, std::string_view message) {
  std::string line = FormatLocalTime(t, '/');
  line.push_back(' ');
  // Only the message is escaped; the newline added below stays raw.
  line.append(EscapeForTerminal(message));
  line.push_back('\n');
  return line;
}

void Log(std::string_view message) { WriteStderr(FormatLogLine(std::time(nullptr), message)); }

}  // namespace tessary::base
