#include "base/human_bytes.h"

#include <cstdio>
#include <iterator>

namespace tessary::base {

std::string HumanBytes(uint64_t n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char buf[32];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%u B", static_cast<unsigned>(n));
    return buf;
  }
  double v = static_cast<double>(n) / 1024;
  size_t unit = 0;
  // Moved up a unit before the one decimal would round to 1024.0.
  while (v >= 1023.95 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

}  // namespace tessary::base
