#include "report_tool/diff_text.h"

#include "base/hex.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {

std::string FormatText(const DiffResult& d, bool long_ids) {
  std::string out;
  if (!d.by_path) {
    // Both lists are sorted: merge them into one in id order.
    size_t a = 0, r = 0;
    while (a < d.added_ids.size() || r < d.removed_ids.size()) {
      if (r == d.removed_ids.size() ||
          (a < d.added_ids.size() && IdLess(d.added_ids[a], d.removed_ids[r]))) {
        out.append("A\t");
        base::AppendHex(&out, d.added_ids[a++]);
      } else {
        out.append("D\t");
        base::AppendHex(&out, d.removed_ids[r++]);
      }
      out.push_back('\n');
    }
    return out;
  }
  const auto id = [&out](const base::BlobId& one) {
    out.push_back('\t');
    base::AppendHex(&out, one);
  };
  const auto ids = [&out](const PathChange& c) {
    out.push_back('\t');
    base::AppendHex(&out, c.old_id);
    out.append("..");
    base::AppendHex(&out, c.new_id);
  };
  for (const PathChange& c : d.changes) {
    switch (c.kind) {
      case PathChange::Kind::kAdded:
        out.append("A\t");
        AppendShownPath(&out, c.path);
        if (long_ids) id(c.new_id);
        break;
      case PathChange::Kind::kRemoved:
        out.append("D\t");
        AppendShownPath(&out, c.path);
        if (long_ids) id(c.old_id);
        break;
      case PathChange::Kind::kChanged:
        out.append("M\t");
        AppendShownPath(&out, c.path);
        if (!c.new_path.empty()) {
          out.push_back('\t');
          AppendShownPath(&out, c.new_path);
        }
        ids(c);
        break;
      case PathChange::Kind::kRenamed:
        out.append("R\t");
        AppendShownPath(&out, c.path);
        out.push_back('\t');
        AppendShownPath(&out, c.new_path);
        if (long_ids) id(c.old_id);
        break;
      case PathChange::Kind::kRenamedChanged:
        out.append("RM\t");
        AppendShownPath(&out, c.path);
        out.push_back('\t');
        AppendShownPath(&out, c.new_path);
        ids(c);
        break;
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace tessary::report_tool
