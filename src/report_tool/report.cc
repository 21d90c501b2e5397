#include "report_tool/report.h"

#include <algorithm>
#include <cstring>

namespace tessary::report_tool {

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
  const auto rank = [](char c) {
    return c == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(c));
  };
  return rank(a[i]) - rank(b[i]);
}

std::vector<uint32_t> IndicesByPath(const Report& r) {
  std::vector<uint32_t> order(r.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  bool sorted = true;
  for (size_t i = 1; i < r.size() && sorted; ++i)
    sorted = ComparePaths(r.Path(i - 1), r.Path(i)) <= 0;
  if (sorted) return order;
  // Stable, so that entries with one path stay in report order.
  std::stable_sort(order.begin(), order.end(), [&r](uint32_t a, uint32_t b) {
    return ComparePaths(r.Path(a), r.Path(b)) < 0;
  });
  return order;
}

}  // namespace tessary::report_tool
