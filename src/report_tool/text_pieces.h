// A document's text handed on in pieces, so that the document of a large
// report is never held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::report_tool {

/// Takes the document's text piece by piece, in order.
using TextSink = std::function<void(std::string_view piece)>;

/// The text a JsonWriter appends to text(), handed to a sink in pieces of
/// about a megabyte. The writer only appends, so what it wrote can go at
/// any point.
class TextPieces {
 public:
  explicit TextPieces(const TextSink& sink) : sink_(sink) { text_.reserve(kPiece + 4096); }

  std::string* text() { return &text_; }
  /// Hands on what was written once it is a piece's worth.
  void Flush() {
    if (text_.size() >= kPiece) {
      sink_(text_);
      text_.clear();
    }
  }
  /// Hands on the rest.
  void Finish() {
    sink_(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  const TextSink& sink_;
  std::string text_;
};

}  // namespace tessary::report_tool
