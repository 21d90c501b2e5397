#include "report_tool/report.h"

#include <algorithm>
#include <cstring>

namespace tessary::report_tool {

std::string IdHex(const Id& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(40, '0');
  for (size_t i = 0; i < id.size(); ++i) {
    out[2 * i] = kHex[id[i] >> 4];
    out[2 * i + 1] = kHex[id[i] & 15];
  }
  return out;
}

namespace {

// The value of each lowercase hex digit, 0xff for every other byte: a
// million ids are read per report, so this is a table, not branches.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}();

}  // namespace

bool ParseIdHex(std::string_view hex, Id* id) {
  if (hex.size() != 40) return false;
  uint8_t bad = 0;
  for (size_t i = 0; i < id->size(); ++i) {
    const uint8_t hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    const uint8_t lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= static_cast<uint8_t>(hi | lo);
    (*id)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return (bad & 0xf0) == 0;
}

int ComparePaths(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Eight bytes at a time to the first difference: paths share long
  // prefixes.
  for (uint64_t x, y; i + 8 <= n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  const auto rank = [](char c) { return c == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(c)); };
  return rank(a[i]) - rank(b[i]);
}

std::vector<uint32_t> IndicesByPath(const Report& r) {
  std::vector<uint32_t> order(r.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  bool sorted = true;
  for (size_t i = 1; i < r.size() && sorted; ++i) sorted = ComparePaths(r.Path(i - 1), r.Path(i)) <= 0;
  if (sorted) return order;
  // Stable, so that entries with one path stay in report order.
  std::stable_sort(order.begin(), order.end(), [&r](uint32_t a, uint32_t b) {
    return ComparePaths(r.Path(a), r.Path(b)) < 0;
  });
  return order;
}

}  // namespace tessary::report_tool
