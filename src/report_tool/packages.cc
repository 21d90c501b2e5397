#include "report_tool/packages.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "json/writer.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

std::string Hex(const std::array<uint8_t, 16>& md5) {
  std::string hex;
  base::AppendHex(&hex, std::span<const unsigned char>(md5));
  return hex;
}

// The package of each of `owners` with its sum, or with none.
struct Shown {
  uint32_t package;
  const std::array<uint8_t, 16>* md5;
};

// `owners` in the order they are shown: by name, then architecture, then
// version.
std::vector<Shown> InShownOrder(const PackageDb& db, std::vector<Shown> owners) {
  const std::vector<DebPackage>& packages = db.packages();
  std::sort(owners.begin(), owners.end(), [&packages](const Shown& a, const Shown& b) {
    const DebPackage& x = packages[a.package];
    const DebPackage& y = packages[b.package];
    return std::tie(x.name, x.arch, x.version) < std::tie(y.name, y.arch, y.version);
  });
  return owners;
}

std::vector<Shown> ShownOwners(const PackageDb& db, const std::vector<uint32_t>& owners) {
  std::vector<Shown> shown;
  shown.reserve(owners.size());
  for (const uint32_t p : owners) shown.push_back({p, nullptr});
  return InShownOrder(db, std::move(shown));
}

std::vector<Shown> ShownOwners(const PackageDb& db, const std::vector<OwnerSum>& owners) {
  std::vector<Shown> shown;
  shown.reserve(owners.size());
  for (const OwnerSum& o : owners) shown.push_back({o.package, &o.md5});
  return InShownOrder(db, std::move(shown));
}

// PATH TAB PACKAGES TAB VERSIONS TAB ARCHS.
void AppendLine(std::string* out, const PackageDb& db, std::string_view path,
                const std::vector<Shown>& owners) {
  AppendShownPath(out, path);
  if (owners.empty()) {
    out->append("\t-\t-\t-\n");
    return;
  }
  for (const auto field : {&DebPackage::name, &DebPackage::version, &DebPackage::arch}) {
    char separator = '\t';
    for (const Shown& o : owners) {
      out->push_back(separator);
      out->append(db.packages()[o.package].*field);
      separator = ',';
    }
  }
  out->push_back('\n');
}

void WritePackages(json::JsonWriter& w, const PackageDb& db, const std::vector<Shown>& owners) {
  w.Key("packages");
  if (owners.empty()) {
    w.EmptyArray();
    return;
  }
  w.BeginArray();
  for (const Shown& o : owners) {
    const DebPackage& p = db.packages()[o.package];
    w.BeginObject();
    w.Key("arch");
    w.String(p.arch);
    if (o.md5 != nullptr) {
      w.Key("md5");
      w.String(Hex(*o.md5));
    }
    w.Key("name");
    w.String(p.name);
    w.Key("version");
    w.String(p.version);
    w.EndObject();
  }
  w.EndArray();
}

// The members of a binary's object after its "md5": its owners, then its
// path.
void WriteBinary(json::JsonWriter& w, const PackageDb& db, const std::vector<Shown>& owners,
                 const std::string& path) {
  WritePackages(w, db, owners);
  w.Key("path");
  w.String(path);
}

// Writes `items` as an array under `key`, each an object `member` fills.
template <typename T, typename Member>
void WriteArray(json::JsonWriter& w, const char* key, const std::vector<T>& items,
                const Member& member) {
  w.Key(key);
  if (items.empty()) {
    w.EmptyArray();
    return;
  }
  w.BeginArray();
  for (const T& item : items) {
    w.BeginObject();
    member(item);
    w.EndObject();
  }
  w.EndArray();
}

// "1 binary has", "2 binaries have".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

PackagesAnswer Owners(const Report& r, const PackageDb& db, const Placed& placed, bool json) {
  PackagesAnswer a;
  std::vector<uint32_t> entries;
  entries.reserve(r.size());
  for (uint32_t i = 0; i < r.size(); ++i) {
    if (placed.IsPlaced(i)) entries.push_back(i);
  }
  if (!json) {
    for (const uint32_t i : entries) {
      AppendLine(&a.out, db, placed.paths[i], ShownOwners(db, *placed.owners[i]));
    }
    return a;
  }
  json::JsonWriter w(&a.out);
  w.BeginObject();
  WriteArray(w, "binaries", entries, [&](uint32_t i) {
    WriteBinary(w, db, ShownOwners(db, *placed.owners[i]), placed.paths[i]);
  });
  w.EndObject();
  a.out.push_back('\n');
  return a;
}

PackagesAnswer Unowned(const Report& r, const PackageDb& db, const Placed& placed, bool json) {
  PackagesAnswer a;
  std::vector<uint32_t> unowned;
  for (uint32_t i = 0; i < r.size(); ++i) {
    if (placed.IsPlaced(i) && placed.owners[i]->empty()) unowned.push_back(i);
  }
  a.status = unowned.empty() ? 0 : 1;
  if (!json) {
    for (const uint32_t i : unowned) AppendLine(&a.out, db, placed.paths[i], {});
    return a;
  }
  json::JsonWriter w(&a.out);
  w.BeginObject();
  WriteArray(w, "unowned", unowned, [&](uint32_t i) {
    w.Key("path");
    w.String(placed.paths[i]);
  });
  w.EndObject();
  a.out.push_back('\n');
  return a;
}

PackagesAnswer Changed(const Report& r, const PackageDb& db, const Placed& placed, bool json) {
  PackagesAnswer a;
  const ChangedResult found = FindChanged(r, db, placed);
  a.status = found.changed.empty() ? 0 : 1;
  if (!json) {
    for (const ChangedBinary& c : found.changed) {
      AppendLine(&a.out, db, placed.paths[c.entry], ShownOwners(db, c.owners));
    }
    if (!found.conffiles.empty()) {
      a.notes.push_back(Count(found.conffiles.size(),
                              "conffile differs from its package's MD5 sum and is not listed",
                              "conffiles differ from their packages' MD5 sums and are not listed") +
                        ": a conffile is the administrator's to change (--json lists them)");
    }
    if (!found.unchecked.empty()) {
      a.notes.push_back(Count(found.unchecked.size(),
                              "binary has no MD5 sum from its package and was not checked",
                              "binaries have no MD5 sum from their package and were not checked"));
    }
    return a;
  }
  json::JsonWriter w(&a.out);
  const auto changed = [&](const ChangedBinary& c) {
    w.Key("md5");
    w.String(Hex(r.digests[c.entry].md5));
    WriteBinary(w, db, ShownOwners(db, c.owners), placed.paths[c.entry]);
  };
  w.BeginObject();
  WriteArray(w, "changed", found.changed, changed);
  WriteArray(w, "conffiles_changed", found.conffiles, changed);
  WriteArray(w, "unchecked", found.unchecked, [&](uint32_t i) {
    WriteBinary(w, db, ShownOwners(db, *placed.owners[i]), placed.paths[i]);
  });
  w.EndObject();
  a.out.push_back('\n');
  return a;
}

}  // namespace

std::string WhyNotAnswered(const Report& r, std::string_view path, PackagesQuery q) {
  if (q == PackagesQuery::kChanged && r.kind == Report::Kind::kDetailed && !r.has_digests()) {
    return std::string(path) +
           ": --changed compares MD5 sums and the report has none: make it with tessary -digests";
  }
  return "";
}

ChangedResult FindChanged(const Report& r, const PackageDb& db, const Placed& placed) {
  ChangedResult found;
  for (uint32_t i = 0; i < r.size(); ++i) {
    const std::vector<uint32_t>& owners = *placed.owners[i];
    if (owners.empty()) continue;
    bool any_sum = false, same = false, conffile = true;
    std::vector<OwnerSum> differ;
    for (const uint32_t p : owners) {
      const PackageDb::Recorded recorded = db.Sum(p, placed.paths[i]);
      using Kind = PackageDb::Recorded::Kind;
      if (recorded.kind == Kind::kNoSum || recorded.kind == Kind::kNewConffile) continue;
      any_sum = true;
      if (recorded.md5 == r.digests[i].md5) {
        same = true;
        break;
      }
      differ.push_back({p, recorded.md5});
      if (recorded.kind == Kind::kSum) conffile = false;
    }
    if (!any_sum) {
      found.unchecked.push_back(i);
    } else if (!same) {
      (conffile ? found.conffiles : found.changed).push_back({i, std::move(differ)});
    }
  }
  return found;
}

PackagesAnswer AnswerPackages(const Report& r, const PackageDb& db, const Placed& placed,
                              PackagesQuery q, bool json) {
  PackagesAnswer a;
  switch (q) {
    case PackagesQuery::kOwners: a = Owners(r, db, placed, json); break;
    case PackagesQuery::kUnowned: a = Unowned(r, db, placed, json); break;
    case PackagesQuery::kChanged: a = Changed(r, db, placed, json); break;
  }
  // Neither owned nor unowned: no package lists what is inside its files.
  // The document has no place for them either, so it gets the line too.
  if (placed.in_archives != 0) {
    a.notes.push_back(Count(placed.in_archives,
                            "binary is a member of an archive, which is no file of the root, "
                            "and is not listed",
                            "binaries are members of archives, which are no files of the "
                            "root, and are not listed"));
  }
  return a;
}

}  // namespace tessary::report_tool
