// The integers and strings of the binary files tessary writes and reads
// back (the scan cache, the spill file of the reorder window): integers of
// fixed size little-endian whatever the host; varints as LEB128, seven bits
// a byte from the lowest, the top bit set on every byte but the last, at
// most ten bytes; signed varints zigzag-mapped first, so that numbers near
// zero are short either side; bytes as a varint count and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::base {

/// Appends encoded values to a string.
class ByteWriter {
 public:
  explicit ByteWriter(std::string* out) : out_(out) {}

  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U32(uint32_t v) { Fixed(v, 4); }
  void U64(uint64_t v) { Fixed(v, 8); }
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_->push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_->push_back(static_cast<char>(v));
  }
  void SignedVarint(int64_t v) {
    Varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }
  /// A varint count, then the bytes.
  void Bytes(std::string_view bytes) {
    Varint(bytes.size());
    out_->append(bytes);
  }
  /// The bytes alone, their count known to the reader.
  void Raw(std::string_view bytes) { out_->append(bytes); }

 private:
  void Fixed(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_->push_back(static_cast<char>(v >> (8 * i)));
  }

  std::string* out_;
};

/// Reads encoded values from the front of bytes. Each read is false, and
/// moves past nothing, when what is left does not begin with a whole value.
class ByteReader {
 public:
  explicit ByteReader(std::string_view in) : in_(in) {}

  bool U8(uint8_t* v) {
    if (in_.empty()) return false;
    *v = static_cast<unsigned char>(in_.front());
    in_.remove_prefix(1);
    return true;
  }
  bool U32(uint32_t* v) {
    uint64_t wide;
    if (!Fixed(4, &wide)) return false;
    *v = static_cast<uint32_t>(wide);
    return true;
  }
  bool U64(uint64_t* v) { return Fixed(8, v); }
  bool Varint(uint64_t* v) {
    uint64_t result = 0;
    for (size_t i = 0; i < 10 && i < in_.size(); ++i) {
      const auto b = static_cast<unsigned char>(in_[i]);
      result |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) {
        in_.remove_prefix(i + 1);
        *v = result;
        return true;
      }
    }
    return false;
  }
  bool SignedVarint(int64_t* v) {
    uint64_t u;
    if (!Varint(&u)) return false;
    *v = static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
    return true;
  }
  bool Bytes(std::string_view* bytes) {
    const std::string_view before = in_;
    uint64_t n;
    if (Varint(&n) && Raw(n, bytes)) return true;
    in_ = before;
    return false;
  }
  bool Raw(uint64_t n, std::string_view* bytes) {
    if (n > in_.size()) return false;
    *bytes = in_.substr(0, static_cast<size_t>(n));
    in_.remove_prefix(static_cast<size_t>(n));
    return true;
  }

  /// What is not read yet.
  std::string_view rest() const { return in_; }
  bool empty() const { return in_.empty(); }

 private:
  bool Fixed(size_t n, uint64_t* v) {
    if (in_.size() < n) return false;
    uint64_t result = 0;
    for (size_t i = n; i-- > 0;) result = result << 8 | static_cast<unsigned char>(in_[i]);
    in_.remove_prefix(n);
    *v = result;
    return true;
  }

  std::string_view in_;
};

}  // namespace tessary::base
