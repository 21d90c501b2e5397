#include "base/fatal.h"

#include <string>
#include <unistd.h>

#include "base/output.h"
#include "base/status_line.h"

namespace tessary::base {

std::string PanicLine(std::string_view text) {
  std::string line = "panic: ";
  for (char c : text) {
    line.push_back(c);
    if (c == '\n') line.push_back('\t');
  }
  line.push_back('\n');
  return line;
}

void Abort(std::string_view text) {
  std::string line = PanicLine(text);
  // Taken and never given back: a second thread that fails at the same time
  // waits here until the first one has ended the process.
  StderrMutex().lock();
  EraseStatusLineLocked();
  WriteAll(STDERR_FILENO, line);
  ::_exit(2);
}

}  // namespace tessary::base
