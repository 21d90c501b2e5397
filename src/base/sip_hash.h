// SipHash-2-4: a keyed hash of short texts, for tables whose keys come
// from files someone else made. With a key nobody outside the process
// knows, no one can pick keys that all land in one bucket, as they can for
// a hash without one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessary::base {

using SipKey = std::array<uint64_t, 2>;

/// SipHash-2-4 of `data` under `key`, as its authors define it.
uint64_t SipHash(const SipKey& key, std::string_view data);

/// A key from the kernel's random numbers, made once a process.
const SipKey& ProcessSipKey();

}  // namespace tessary::base
