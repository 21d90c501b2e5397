// A status line on standard error: one line of text redrawn in place while
// work goes on, and erased before anything else is written to standard
// error, so that the terminal ends up with exactly the lines the program
// writes around it. Meant for a terminal only: until EnableStatusLine() is
// called, nothing here writes a byte and the other writers behave as if it
// did not exist.
#pragma once

#include <string_view>

namespace tessary::base {

/// Turns the status line on for the rest of the process. From then on,
/// writes to standard output also take StderrMutex and erase a shown status
/// line first, as the two streams may share one terminal.
void EnableStatusLine();

/// Whether EnableStatusLine() has been called.
bool StatusLineEnabled();

/// Shows `text` (one line, no line feed) as the status line in place of the
/// one shown before, unless that is the same, cut to the terminal's width so
/// that it never wraps. Does nothing unless the status line is enabled.
void ShowStatusLine(std::string_view text);

/// Erases the status line if one is shown.
void EraseStatusLine();

/// The same for a caller that holds StderrMutex already.
void EraseStatusLineLocked();

}  // namespace tessary::base
