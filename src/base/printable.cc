#include "base/printable.h"

#include <algorithm>
#include <iterator>

namespace tessary::base {
namespace {

/// An inclusive range of printable code points.
struct PrintRange {
  char32_t first;
  char32_t last;
};

/// Printable code points, generated from the Unicode character database so
/// the answer is a lookup rather than hand-kept category logic.
constexpr PrintRange kPrintRanges[] = {
#include "base/print_table.inc"
};

}  // namespace

bool IsPrint(char32_t r) {
  // The first range whose end is not below r is the only one that can hold it.
  const auto* it =
      std::lower_bound(std::begin(kPrintRanges), std::end(kPrintRanges), r,
                       [](const PrintRange& range, char32_t c) { return range.last < c; });
  return it != std::end(kPrintRanges) && it->first <= r;
}

}  // namespace tessary::base
