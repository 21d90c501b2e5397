#include "base/sip_hash.h"

#include <cstring>
#include <sys/random.h>

namespace tessary::base {
namespace {

uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Take(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

uint64_t LittleEndian64(const char* p) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | static_cast<unsigned char>(p[i]);
  return x;
}

}  // namespace

uint64_t SipHash(const SipKey& key, std::string_view data) {
  State s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
          key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  const size_t whole = data.size() & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) s.Take(LittleEndian64(data.data() + i));
  uint64_t last = static_cast<uint64_t>(data.size()) << 56;
  for (size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  }
  s.Take(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const SipKey& ProcessSipKey() {
  static const SipKey key = [] {
    SipKey k{};
    // Without the kernel's numbers, the address of a local still differs
    // from run to run.
    if (::getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
      const auto where = reinterpret_cast<uintptr_t>(&k);
      k = {where * 0x9e3779b97f4a7c15ULL, ~where};
    }
    return k;
  }();
  return key;
}

}  // namespace tessary::base
