#include "report_tool/check.h"

#include <algorithm>

#include "base/hex.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

bool HasDigestsToCompare(const Report& r) { return r.has_digests() || r.size() == 0; }

}  // namespace

CheckResult CheckReport(const Report& r, const AllowList& allow) {
  CheckResult out;
  const bool by_path = r.kind == Report::Kind::kDetailed && !allow.patterns.empty();
  const bool by_digest = allow.has_sha256_ids() && r.has_digests();
  // Allowed by a line without a reason, an entry still looks for one.
  const bool pattern_reasons =
      std::any_of(allow.patterns.begin(), allow.patterns.end(),
                  [](const ListedPattern& p) { return p.reason != kNoReason; });
  PathParts parts;
  for (size_t i = 0; i < r.size(); ++i) {
    bool allowed = false;
    uint32_t reason = kNoReason;
    const auto take = [&](auto& set, const auto& id) {
      uint32_t why = kNoReason;
      if (!set.Find(id, &why)) return;
      allowed = true;
      reason = std::min(reason, why);
    };
    take(allow.ids, r.ids[i]);
    if (by_digest) {
      take(allow.gitoids_sha256, r.digests[i].gitoid_sha256);
      take(allow.sha256s, r.digests[i].sha256);
    }
    if (by_path && (!allowed || (reason == kNoReason && pattern_reasons))) {
      parts.Cut(r.Path(i));
      for (const ListedPattern& p : allow.patterns) {
        if (allowed && p.reason == kNoReason) continue;
        if (!p.pattern.Matches(parts)) continue;
        allowed = true;
        reason = p.reason;
        if (reason != kNoReason) break;
      }
    }
    const auto entry = static_cast<uint32_t>(i);
    if (!allowed) {
      out.unexpected.push_back(entry);
    } else if (reason != kNoReason) {
      out.allowed.push_back({entry, reason});
    }
  }
  return out;
}

std::string WhyNotChecked(const Report& r, std::string_view path, const AllowList& allow,
                          bool sarif) {
  if (sarif && r.kind == Report::Kind::kBrief) {
    return std::string(path) +
           " is a brief report, without the paths a SARIF log locates its results by: "
           "use --format text, or scan with -brief=false";
  }
  if (allow.has_sha256_ids() && !HasDigestsToCompare(r)) {
    return std::string(path) +
           " has no digests to compare the allow files' SHA-256 ids with: scan with -digests";
  }
  return "";
}

std::string FormatCheckText(const Report& r, const std::vector<uint32_t>& unexpected) {
  std::string out;
  for (const uint32_t i : unexpected) {
    base::AppendHex(&out, r.ids[i]);
    if (r.kind == Report::Kind::kDetailed) {
      out.push_back('\t');
      AppendShownPath(&out, r.Path(i));
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace tessary::report_tool
