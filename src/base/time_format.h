// Times as the program writes them: "2006-01-02 15:04:05" in the report and
// "2006/01/02 15:04:05" in log lines, in the local time zone.
#pragma once

#include <cstdint>
#include <string>

namespace tessary::base {

/// `seconds` since 1970-01-01 UTC as local date and time: the year with at
/// least four digits ("-0001" before year 1, "0000", "10000"), then two-digit
/// month, day, hours (00 to 23), minutes and seconds. `date_separator` stands
/// between the parts of the date. Every value of a signed 64-bit count of
/// seconds has its text: a time more than about 1.1 million years from 1970,
/// which the C library cannot convert or converts with summer time in the
/// wrong place, is converted as the time a multiple of 400 years nearer,
/// where the calendar and the zone's summer time are the same.
///
/// The zone is the one TZ names (or /etc/localtime), as the C library's
/// localtime_r applies it, read once for each value of TZ: it is converted
/// in without the C library's process-wide lock, so that many threads
/// format at once.
std::string FormatLocalTime(int64_t seconds, char date_separator);

/// FormatLocalTime with '-' between the parts of the date, remembering the
/// last time formatted: files listed together often share theirs, and the
/// local time is slow to work out.
class TimeFormatter {
 public:
  const std::string& Format(int64_t seconds);

 private:
  bool valid_ = false;
  int64_t last_ = 0;
  std::string text_;
};

}  // namespace tessary::base
