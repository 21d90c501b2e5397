#include "report_tool/diff_stat.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace tessary::report_tool {
namespace {

// One kind's line of FormatStat and member of FormatStatJson.
struct StatLine {
  const char* letter;
  const char* word;
  const char* key;  // FormatJson's member
  size_t count;
};

std::vector<StatLine> StatLines(const DiffResult& d) {
  using Kind = PathChange::Kind;
  if (!d.by_path) {
    return {{"A", "added", "added", d.added_ids.size()},
            {"D", "removed", "removed", d.removed_ids.size()}};
  }
  return {{"A", "added", "added", CountChanges(d, Kind::kAdded)},
          {"D", "removed", "removed", CountChanges(d, Kind::kRemoved)},
          {"M", "changed", "changed", CountChanges(d, Kind::kChanged)},
          {"R", "renamed", "renamed", CountChanges(d, Kind::kRenamed)},
          {"RM", "moved and changed", "renamed_changed", CountChanges(d, Kind::kRenamedChanged)}};
}

}  // namespace

std::string FormatStat(const DiffResult& d) {
  std::string out;
  for (const StatLine& line : StatLines(d)) {
    out.append(line.letter);
    out.push_back('\t');
    out.append(std::to_string(line.count));
    out.push_back('\t');
    out.append(line.word);
    out.push_back('\n');
  }
  return out;
}

std::string FormatStatJson(const DiffResult& d) {
  std::vector<StatLine> lines = StatLines(d);
  std::sort(lines.begin(), lines.end(), [](const StatLine& a, const StatLine& b) {
    return std::string_view(a.key) < std::string_view(b.key);
  });
  std::string out;
  json::JsonWriter w(&out);
  w.BeginObject();
  for (const StatLine& line : lines) {
    w.Key(line.key);
    w.Number(line.count);
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

}  // namespace tessary::report_tool
