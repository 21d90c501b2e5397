#include "base/fatal.h"

#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "base/unfinished_files.h"
#include "base/fd_write.h"
#include "base/status_line.h"
#include "base/terminal_escape.h"

namespace tessary::base {
namespace {

// Writes the pieces as one panic line and ends the process. Taken and never
// given back, the lock makes a second thread that fails at the same time
// wait here until the first one has ended the process.
[[noreturn]] void WritePanicAndExit(std::string_view head, std::string_view text,
                                    std::string_view tail) {
  StderrMutex().lock();
  // The report being written goes with the run.
  RemoveUnfinishedFiles();
  EraseStatusLineLocked();
  WriteAll(STDERR_FILENO, head);
  WriteAll(STDERR_FILENO, text);
  WriteAll(STDERR_FILENO, tail);
  ::_exit(2);
}

// What the line of an exception that no one catches begins with.
std::string_view terminate_head = "panic: ";

[[noreturn]] void EndWith(std::string_view text) {
  const std::string line = std::string(terminate_head) + EscapeForTerminal(text) + "\n";
  WritePanicAndExit(line, {}, {});
}

[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      WritePanicAndExit(terminate_head, "out of memory", "\n");
    } catch (const std::exception& x) {
      EndWith(x.what());
    } catch (...) {
    }
  }
  EndWith("terminate called without an active exception");
}

}  // namespace

std::string PanicLine(std::string_view text) {
  // The text carries names from the tree, which must not reach the terminal
  // as controls; a line feed in it is escaped like any other.
  return "panic: " + EscapeForTerminal(text) + "\n";
}

void Abort(std::string_view text) {
  const std::string line = PanicLine(text);
  WritePanicAndExit(line, {}, {});
}

void AbortOutOfMemory() { WritePanicAndExit("panic: ", "out of memory", "\n"); }

void InstallFatalHandlers() {
  // Called by operator new when it cannot allocate, in whichever thread.
  std::set_new_handler([] { AbortOutOfMemory(); });
  EndUncaughtExceptionsWith("panic: ");
}

void EndUncaughtExceptionsWith(std::string_view head) {
  terminate_head = head;
  std::set_terminate(OnTerminate);
}

}  // namespace tessary::base
