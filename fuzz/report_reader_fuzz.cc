// Fuzzes the report reader with arbitrary bytes.
//
// Whatever the input, ParseReport returns (true, or false with a message on
// one line) and never crashes. Each path of a report it accepts is "." or
// below the scanned tree, and it has digests for every entry or for none. A
// report it accepts, written again the way tessary writes reports, reads
// back to the same ids, paths and digests; compared with
// itself it has no difference; against no report, each entry is one line
// of diff's text with no control character, bidirectional control or bad
// UTF-8 in it; its CycloneDX document can be made unless it is brief, with
// and without a subject; its SPDX document can be made when it has digests
// (or no entry), and is JSON with a file for each entry; and the bom-refs of
// its entries are all different.
// Checked against allow lists, it has every entry unexpected with none
// allowed, none with all its ids allowed in any of their spellings, and
// with "**" none when detailed and all when brief; the text has a line for
// each unexpected entry, and the SARIF log is JSON with a result for each,
// whose URI is made of the bytes a URI may hold and decodes to its path (a
// member's archive's, the member's path inside it a property).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/hex.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "report_tool/allow_list.h"
#include "report_tool/check.h"
#include "report_tool/diff.h"
#include "report_tool/diff_json.h"
#include "report_tool/diff_stat.h"
#include "report_tool/diff_text.h"
#include "report_tool/path_map.h"
#include "report_tool/report_path.h"
#include "report_tool/report_reader.h"
#include "report_tool/sarif.h"
#include "report_tool/sbom.h"
#include "report_tool/spdx.h"
#include "check.h"

namespace {

using tessary::report_tool::Report;

using fuzz::Check;

// The diff's lines of each kind, counted in its text with and without the
// ids, and checked against its --stat lines and the reports' sizes.
std::vector<size_t> CheckCounts(const Report& a, const Report& b,
                                const tessary::report_tool::DiffResult& d) {
  using namespace tessary::report_tool;
  static const char* const kKinds[] = {"A", "D", "M", "R", "RM"};
  static const char* const kWords[] = {"added", "removed", "changed", "renamed",
                                       "moved and changed"};
  std::vector<size_t> counts(5, 0);
  const std::string text = FormatText(d), long_text = FormatText(d, true);
  Check(std::count(text.begin(), text.end(), '\n') ==
            std::count(long_text.begin(), long_text.end(), '\n'),
        "-l adds no line");
  for (size_t at = 0; at < text.size();) {
    const size_t tab = text.find('\t', at);
    Check(tab != std::string::npos, "a line has a kind");
    const std::string_view kind(text.data() + at, tab - at);
    bool known = false;
    for (size_t k = 0; k < 5; ++k) {
      if (kind == kKinds[k]) ++counts[k], known = true;
    }
    Check(known, "a line's kind is one of A, D, M, R, RM");
    at = text.find('\n', tab) + 1;
  }
  std::string stat;
  for (size_t k = 0; k < (d.by_path ? 5u : 2u); ++k) {
    stat += std::string(kKinds[k]) + "\t" + std::to_string(counts[k]) + "\t";
    stat += kWords[k];
    stat += "\n";
  }
  Check(FormatStat(d) == stat, "--stat counts the lines");
  if (d.by_path) {
    Check(a.size() - counts[1] == b.size() - counts[0], "each entry is accounted for once");
    // The key at the document's top level; a path may be the same word.
    const std::string json = FormatJson(d);
    Check((json.find("\n  \"renamed_changed\": ") != std::string::npos) == (counts[4] != 0),
          "renamed_changed is in the document when it has something");
  }
  return counts;
}

// `r` with each path at or below `m.from` moved below `m.to`, and the ids of
// every third entry changed.
Report Moved(const Report& r, const tessary::report_tool::PathMap& m, size_t* changed) {
  Report out;
  out.kind = r.kind;
  out.tool_version = r.tool_version;
  *changed = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const std::string_view path = r.Path(i);
    if (path.substr(0, m.from.size()) == m.from &&
        (path.size() == m.from.size() || path[m.from.size()] == '/')) {
      out.paths += m.to;
      out.paths += path.substr(m.from.size());
    } else {
      out.paths += path;
    }
    out.path_ends.push_back(out.paths.size());
    out.ids.push_back(r.ids[i]);
    if (i % 3 == 1) {
      out.ids.back()[0] ^= 1;
      ++*changed;
    }
  }
  return out;
}

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  tessary::base::AppendHex(&out, bytes);
  return out;
}

bool SameDigests(const Report& a, const Report& b) {
  if (a.digests.size() != b.digests.size()) return false;
  for (size_t i = 0; i < a.digests.size(); ++i) {
    const Report::Digests &x = a.digests[i], &y = b.digests[i];
    if (x.gitoid_sha256 != y.gitoid_sha256 || x.sha256 != y.sha256 || x.sha1 != y.sha1 ||
        x.md5 != y.md5 || x.size != y.size) {
      return false;
    }
  }
  return true;
}

// The report as tessary would write it.
std::string Encode(const Report& r) {
  std::string out;
  tessary::json::JsonWriter w(&out);
  w.BeginObject();
  w.Key("build");
  if (r.size() == 0) {
    w.Null();
  } else {
    w.BeginArray();
    for (size_t i = 0; i < r.size(); ++i) {
      const std::string id = tessary::base::BlobIdToHex(r.ids[i]);
      if (r.kind == Report::Kind::kBrief) {
        w.String(id);
        continue;
      }
      w.BeginObject();
      w.Key("created_time");
      w.String("2024-05-01 09:30:00");
      w.Key("file_path");
      w.String(r.Path(i));
      if (r.has_digests()) {
        const Report::Digests& d = r.digests[i];
        w.Key("gitoid_sha256");
        w.String(Hex(d.gitoid_sha256));
        w.Key("hashcode");
        w.String(id);
        w.Key("md5");
        w.String(Hex(d.md5));
        w.Key("sha1");
        w.String(Hex(d.sha1));
        w.Key("sha256");
        w.String(Hex(d.sha256));
        w.Key("size");
        w.Number(d.size);
      } else {
        w.Key("hashcode");
        w.String(id);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("metadata");
  w.BeginObject();
  w.Key("tool_version");
  w.String(r.tool_version);
  w.EndObject();
  w.EndObject();
  return out;
}

// `uri` with each %XX decoded; false for a byte that a URI path does not
// hold as it is.
bool DecodeUri(std::string_view uri, std::string* path) {
  path->clear();
  constexpr std::string_view kKept = "-._~!$&'()*+,;=@/";
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '%') {
      if (i + 2 >= uri.size()) return false;
      const int hi = tessary::base::HexDigitValue(uri[i + 1]);
      const int lo = tessary::base::HexDigitValue(uri[i + 2]);
      if (hi < 0 || lo < 0 || uri[i + 1] > 'F' || uri[i + 2] > 'F') return false;
      path->push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kKept.find(c) != std::string_view::npos) {
      path->push_back(c);
    } else {
      return false;
    }
  }
  return true;
}

tessary::report_tool::AllowList Allow(const std::string& text) {
  tessary::report_tool::AllowList list;
  std::string err;
  Check(tessary::report_tool::ParseAllowList(text, &list, &err), "the allow list reads");
  return list;
}

void CheckAgainstAllowLists(const Report& r) {
  using namespace tessary::report_tool;
  std::vector<uint32_t> all(r.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint32_t>(i);
  std::string ids;
  for (size_t i = 0; i < r.size(); ++i) {
    const std::string id = tessary::base::BlobIdToHex(r.ids[i]);
    static constexpr const char* kPrefixes[] = {"", "gitoid:blob:sha1:", "swh:1:cnt:"};
    ids += "  " + std::string(kPrefixes[i % 3]) + id + " # entry " + std::to_string(i) + "\n";
  }
  const CheckResult found = CheckReport(r, Allow(""));
  const std::vector<uint32_t>& unexpected = found.unexpected;
  Check(unexpected == all, "with nothing allowed every entry is unexpected");
  const CheckResult by_id = CheckReport(r, Allow(ids));
  Check(by_id.unexpected.empty(), "with its ids allowed none is");
  Check(by_id.allowed.size() == r.size(), "each allowed with its line's reason");
  Check(CheckReport(r, Allow("**\n")).unexpected ==
            (r.kind == Report::Kind::kBrief ? all : std::vector<uint32_t>{}),
        "** allows every path, and a brief report has none");

  const std::string text = FormatCheckText(r, unexpected);
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  Check(lines == unexpected.size(), "a line for each unexpected entry");

  // A SARIF log needs the paths of a detailed report.
  if (r.kind == Report::Kind::kBrief) return;
  SarifOptions options;
  options.tool_version = "1.0";
  std::string sarif, sarif_err;
  Check(FormatSarif(r, found, {}, options, &sarif, &sarif_err), "the SARIF log is written");
  simdjson::dom::parser parser;
  simdjson::dom::element log;
  Check(parser.parse(sarif).get(log) == simdjson::SUCCESS, "the SARIF log is JSON");
  simdjson::dom::array results;
  Check(log["runs"].at(0)["results"].get(results) == simdjson::SUCCESS, "with results");
  Check(results.size() == unexpected.size(), "one for each unexpected entry");
  size_t k = 0;
  std::string decoded;
  for (simdjson::dom::element result : results) {
    std::string_view uri;
    const bool located =
        result["locations"].at(0)["physicalLocation"]["artifactLocation"]["uri"].get(uri) ==
        simdjson::SUCCESS;
    Check(located, "every result has a location");
    const std::string_view path = r.Path(unexpected[k]);
    if (located) {
      Check(DecodeUri(uri, &decoded), "the URI holds only what a URI may");
      Check(decoded == TreePart(path), "and decodes to the path, an archive's for a member");
    }
    std::string_view member;
    const bool has_member =
        result["properties"][kMemberProperty].get(member) == simdjson::SUCCESS;
    Check(has_member == IsMemberPath(path), "a member has its path inside its archive");
    Check(!has_member || std::string(TreePart(path)) + "//" + std::string(member) == path,
          "which follows the archive's path and // to make the member's");
    ++k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::report_tool;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Report r;
  std::string err;
  if (!ParseReport(input, &r, &err)) {
    Check(!err.empty(), "a refusal says why");
    Check(err.find('\n') == std::string::npos, "on one line");
    return 0;
  }
  for (size_t i = 0; i < r.path_ends.size(); ++i) {
    Check(r.Path(i) == "." || IsReportPath(r.Path(i)), "a path is one tessary writes");
  }
  Check(r.kind != Report::Kind::kEmpty || r.size() == 0, "an empty report has no ids");
  Check(r.kind != Report::Kind::kDetailed || r.path_ends.size() == r.size(),
        "each entry has a path");

  Report again;
  Check(ParseReport(Encode(r), &again, &err), "the report written again reads back");
  Check(again.kind == r.kind && again.ids == r.ids && again.paths == r.paths &&
            again.path_ends == r.path_ends && again.tool_version == r.tool_version &&
            SameDigests(again, r),
        "and gives the same report");
  Check(r.digests.empty() || r.digests.size() == r.size(), "digests for every entry or none");

  Check(Diff(r, again).empty(), "a report is the same as itself");

  // The report's tool_version taken as a --map value is taken or refused
  // with one line. A detailed report with its first folder moved (and some
  // ids changed) is compared with the report: mapped back, it is the same
  // but for the changed ids, one M line each; unmapped, every entry is
  // accounted for once. In each comparison the --stat counts are the lines
  // of the listing, with or without -l.
  std::vector<PathMap> maps;
  if (!AddPathMap(r.tool_version, &maps, &err)) {
    Check(err.rfind("--map ", 0) == 0 && err.find('\n') == std::string::npos,
          "a refused map says why on one line");
  }
  CheckCounts(r, again, Diff(r, again, DiffOptions{maps}));

  if (r.kind == Report::Kind::kDetailed) {
    // The first entry's folder, or the entry itself at the top, moved.
    const std::string_view first = r.Path(0);
    const std::string from(first.substr(0, first.rfind('/') == std::string_view::npos
                                                ? first.size()
                                                : first.rfind('/')));
    std::vector<PathMap> moved_map;
    if (AddPathMap(from + "=moved/" + from, &moved_map, &err)) {
      size_t changed = 0;
      const Report moved = Moved(r, moved_map[0], &changed);
      const DiffResult mapped = Diff(r, moved, DiffOptions{moved_map});
      const std::vector<size_t> counts = CheckCounts(r, moved, mapped);
      Check(counts == std::vector<size_t>({0, 0, changed, 0, 0}),
            "mapped back, the moved report differs in its changed ids only");
      CheckCounts(r, moved, Diff(r, moved));
      CheckCounts(moved, r, Diff(moved, r));
    }
  }

  if (r.kind == Report::Kind::kDetailed) {
    const std::string text = FormatText(Diff(Report(), r));
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
      const size_t end = text.find('\n', at);
      Check(end != std::string::npos, "a line ends with a line feed");
      Check(text.compare(at, 2, "A\t") == 0, "each entry is added");
      std::string_view path(text.data() + at + 2, end - at - 2);
      while (!path.empty()) {
        const tessary::base::Rune d = tessary::base::DecodeRune(path);
        const char32_t c = d.rune;
        Check(d.valid, "a path is written as valid UTF-8");
        Check(c >= 0x20 && !(c >= 0x7f && c <= 0x9f) && !(c >= 0x202a && c <= 0x202e) &&
                  !(c >= 0x2066 && c <= 0x2069),
              "a path is written without a control character");
        path.remove_prefix(d.width);
      }
      at = end + 1;
    }
    Check(lines == r.size(), "one line for each entry");
  }

  CheckAgainstAllowLists(r);

  std::string doc;
  SbomOptions options;
  const bool made = MakeSbom(r, options, &doc, &err);
  Check(made == (r.kind != Report::Kind::kBrief), "a document is made for every detailed report");
  options.subject = SbomSubject{"subject <name>", "1.0", ""};
  std::string named;
  Check(MakeSbom(r, options, &named, &err) == made, "and so it is with a subject");
  if (made) {
    Check(named != doc, "which the document names");
    Check(named.find("\"name\": \"subject \\u003cname\\u003e\"") != std::string::npos,
          "in metadata.component");
    Check(!IsOneFileScan(r) || named.find("\"bom-ref\": \".\"") == std::string::npos,
          "and in place of the \".\" of a one-file scan");
  }
  std::string spdx;
  const bool spdx_made = MakeSpdx(
      r, options, 0, [&spdx](std::string_view piece) { spdx += piece; }, &err);
  Check(spdx_made == (r.kind == Report::Kind::kEmpty || r.has_digests()),
        "an SPDX document is made for every report with digests");
  Check(spdx_made || (spdx.empty() && err.find('\n') == std::string::npos),
        "and refused for the others on one line, with nothing written");
  if (spdx_made) {
    simdjson::dom::parser parser;
    simdjson::dom::element spdx_doc;
    Check(parser.parse(spdx).get(spdx_doc) == simdjson::SUCCESS, "the SPDX document is JSON");
    simdjson::dom::array files;
    Check(spdx_doc["files"].get(files) == simdjson::SUCCESS && files.size() == r.size(),
          "with a file for each entry");
  }
  if (r.kind == Report::Kind::kDetailed) {
    std::vector<std::string> refs;
    for (size_t i = 0; i < r.size(); ++i) refs.emplace_back(r.Path(i));
    for (const RepeatRef& repeat : RepeatRefs(r, IndicesByPath(r))) {
      Check(repeat.index < refs.size(), "a repeat is an entry");
      refs[repeat.index] = repeat.ref;
    }
    std::sort(refs.begin(), refs.end());
    Check(std::adjacent_find(refs.begin(), refs.end()) == refs.end(), "bom-refs are unique");
  }
  return 0;
}
