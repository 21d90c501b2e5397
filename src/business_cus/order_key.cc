/*
 * Builds sort keys by appending a position's big-endian code to the parent's key, which is thus a
 * prefix of its entries' keys.
 */
#include "business_cus/order_key.h"

namespace tessary::business_cus {

void AppendPosition(std::string* key, uint32_t pos) {
  auto put = [key](uint32_t b) { key->push_back(static_cast<char>(b & 0xFF)); };
  if (pos < 0x80) {
    put(pos);
  } else if (pos < 0x4080) {
    // Counts from the first two-byte position: 0x1234 gives p = 0x11B4, stored as 91 B4.
    const uint32_t p = pos - 0x80;
    put(0x80 | p >> 8), put(p);
  } else if (pos < 0x204080) {
    const uint32_t p = pos - 0x4080;
    put(0xC0 | p >> 16), put(p >> 8), put(p);
  } else {
    put(0xE0), put(pos >> 24), put(pos >> 16), put(pos >> 8), put(pos);
  }
}

std::string KeyOf(std::string_view parent, uint32_t pos) {
  std::string key;
  key.reserve(parent.size() + 5);
  key.append(parent);
  AppendPosition(&key, pos);
  return key;
}

}  // namespace tessary::business_cus
