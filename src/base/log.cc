#include "base/log.h"

#include <cstdio>

#include "base/output.h"

namespace tessary::base {

std::string FormatLogLine(std::time_t t, std::string_view message) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void Log(std::string_view message) { WriteStderr(FormatLogLine(std::time(nullptr), message)); }

}  // namespace tessary::base
