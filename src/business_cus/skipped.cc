#include "business_cus/skipped.h"

#include "base/log.h"

namespace tessary::business_cus {

std::string SkippedSummary(size_t files, size_t dirs) {
  const auto count = [](size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
  };
  std::string what;
  if (files) what = count(files, "file", "files");
  if (files && dirs) what += " and ";
  if (dirs) what += count(dirs, "directory", "directories");
  if (what.empty()) return what;
  return what + (files + dirs == 1 ? " could not be read and is not in the report."
                                   : " could not be read and are not in the report.");
}

void LogSkipped(const std::vector<std::string>& skipped, size_t dirs) {
  for (const std::string& s : skipped) base::Log("skipped: " + s);
  if (const std::string summary = SkippedSummary(skipped.size() - dirs, dirs); !summary.empty()) {
    base::Log(summary);
  }
}

}  // namespace tessary::business_cus
