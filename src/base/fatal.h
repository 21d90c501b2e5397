// The one way a run ends on an error.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

/// The abort message for `text`: "panic: " and the text escaped for a
/// terminal (EscapeForTerminal), and a final line feed.
std::string PanicLine(std::string_view text);

/// Ends the process from any thread: writes PanicLine(text) to standard error
/// in one piece and exits with status 2 at once, without running destructors
/// or letting other threads go on. Standard output is unbuffered, so what was
/// echoed before is already out.
[[noreturn]] void Abort(std::string_view text);

/// Abort for when memory has run out: "panic: out of memory", written
/// without allocating.
[[noreturn]] void AbortOutOfMemory();

/// Makes the fatal errors that do not call Abort end the same way, from any
/// thread: a failed allocation (AbortOutOfMemory), and an exception that no
/// one catches ("panic: " and what it says). Called first thing in main.
void InstallFatalHandlers();

/// Makes an exception that no one catches end the process from any thread
/// with status 2 and one line on standard error: `head`, then what the
/// exception says escaped as PanicLine escapes it ("out of memory" for a
/// failed allocation). `head` must last as long as the process. For a
/// program that says on its own what ran out of memory.
void EndUncaughtExceptionsWith(std::string_view head);

}  // namespace tessary::base
