// Where text is written a piece at a time: a file, or what a test keeps.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Writes all of `bytes`; returns false with the error.
  virtual bool Write(std::string_view bytes, std::string* err) = 0;
};

}  // namespace tessary::base
