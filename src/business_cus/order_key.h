// Order keys: where a listed file stands in the walk's order, as a text
// whose byte order is that order. A key is the positions, from the root
// down, of the entries that lead to the file, each position encoded so that
// comparing keys byte by byte compares positions. Workers finish in any
// order; sorting their results by key gives the walk's order back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::business_cus {

/// Appends the code of `pos` to `key`. Lead bytes 00-7F, 80-BF, C0-DF and E0
/// start codes of one, two, three and five bytes for ever larger positions:
/// 0 to 0x7F, then to 0x407F, then to 0x20407F, then up to UINT32_MAX.
void AppendPosition(std::string* key, uint32_t pos);

/// The key of entry `pos` of the directory whose key is `parent`.
std::string KeyOf(std::string_view parent, uint32_t pos);

}  // namespace tessary::business_cus
