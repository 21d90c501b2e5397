// Reading a file whole, up to a bound, so that a file that is bigger than
// any the caller takes, or that never ends (a device, /proc), is not read
// until memory runs out.
#pragma once

#include <cstddef>
#include <string>

namespace tessary::base {

enum class ReadEnd {
  kWhole,    // read to its end
  kTooBig,   // holds more than the bound
  kFailed,   // the open or a read failed, with errno set
};

/// Appends to `*out` what the open file `fd` reads from its position to its
/// end, reading at most `limit` bytes and one more to tell kTooBig. On
/// kTooBig `*out` has the first `limit` bytes; on kFailed what was read
/// before the failure.
ReadEnd ReadAll(int fd, size_t limit, std::string* out);

/// The same for the file at `path`, opened to be read.
ReadEnd ReadFile(const std::string& path, size_t limit, std::string* out);

}  // namespace tessary::base
