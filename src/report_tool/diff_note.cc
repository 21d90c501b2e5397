#include "report_tool/diff_note.h"

#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

std::string QuotedIfNeeded(std::string_view path) {
  std::string out;
  AppendShownPath(&out, path);
  return out;
}

}  // namespace

std::string IdsOnlyNote(const Report& old_report, const Report& new_report,
                        std::string_view old_name, std::string_view new_name, bool maps) {
  using Kind = Report::Kind;
  const bool old_brief = old_report.kind == Kind::kBrief;
  const bool new_brief = new_report.kind == Kind::kBrief;
  const std::string old_text = QuotedIfNeeded(old_name), new_text = QuotedIfNeeded(new_name);
  if (old_brief != new_brief &&
      (old_report.kind == Kind::kDetailed || new_report.kind == Kind::kDetailed)) {
    return "note: " + (old_brief ? old_text : new_text) + " is a brief report and " +
           (old_brief ? new_text : old_text) +
           " a detailed one: only their ids are compared, not " + "their paths" +
           (maps ? ", and --map has no effect" : "");
  }
  if (!maps || (!old_brief && !new_brief)) return "";
  const std::string which = old_brief && new_brief
                                ? old_text + " and " + new_text + " are brief reports"
                            : old_brief ? old_text + " is a brief report"
                                        : new_text + " is a brief report";
  return "note: --map has no effect: " + which + ", so only ids are compared";
}

}  // namespace tessary::report_tool
