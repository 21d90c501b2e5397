// Byte counts as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace tessary::base {

/// `n` bytes in binary units with one decimal: "512 B", "1.5 KiB",
/// "20.0 MiB", up to "EiB".
std::string HumanBytes(uint64_t n);

}  // namespace tessary::base
