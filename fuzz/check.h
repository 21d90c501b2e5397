// What the fuzz targets stop on: a property of theirs that does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

/// Aborts, saying which property failed, unless `ok`; libFuzzer then keeps
/// the input that made it fail.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz
