// Log lines on standard error: "2006/01/02 15:04:05 message\n" in local time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tessary::base {

/// The line that Log writes for `message` at time `t`; the message is
/// escaped for a terminal (EscapeForTerminal), since it may carry names.
std::string FormatLogLine(std::time_t t, std::string_view message);

/// Writes one log line for `message`, stamped with the current local time.
void Log(std::string_view message);

}  // namespace tessary::base
