#include "report_tool/diff_json.h"

#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "json/writer.h"

namespace tessary::report_tool {

std::string FormatJson(const DiffResult& d) {
  std::string out;
  json::JsonWriter w(&out);
  const auto id_array = [&w](const char* key, const std::vector<base::BlobId>& ids) {
    w.Key(key);
    if (ids.empty()) {
      w.EmptyArray();
      return;
    }
    w.BeginArray();
    for (const base::BlobId& id : ids) w.String(base::BlobIdToHex(id));
    w.EndArray();
  };
  // Writes the changes of `kind` as an array under `key`, each by `member`.
  const auto change_array = [&w, &d](const char* key, PathChange::Kind kind, auto member) {
    w.Key(key);
    bool any = false;
    for (const PathChange& c : d.changes) {
      if (c.kind != kind) continue;
      if (!any) w.BeginArray();
      any = true;
      w.BeginObject();
      member(c);
      w.EndObject();
    }
    if (any) {
      w.EndArray();
    } else {
      w.EmptyArray();
    }
  };
  w.BeginObject();
  if (!d.by_path) {
    id_array("added", d.added_ids);
    id_array("removed", d.removed_ids);
  } else {
    const auto id_and_path = [&w](const base::BlobId& id, std::string_view path) {
      w.Key("hashcode");
      w.String(base::BlobIdToHex(id));
      w.Key("path");
      w.String(path);
    };
    change_array("added", PathChange::Kind::kAdded,
                 [&](const PathChange& c) { id_and_path(c.new_id, c.path); });
    change_array("changed", PathChange::Kind::kChanged, [&](const PathChange& c) {
      w.Key("new");
      w.String(base::BlobIdToHex(c.new_id));
      if (!c.new_path.empty()) {
        w.Key("new_path");
        w.String(c.new_path);
      }
      w.Key("old");
      w.String(base::BlobIdToHex(c.old_id));
      w.Key("path");
      w.String(c.path);
    });
    change_array("removed", PathChange::Kind::kRemoved,
                 [&](const PathChange& c) { id_and_path(c.old_id, c.path); });
    change_array("renamed", PathChange::Kind::kRenamed, [&](const PathChange& c) {
      w.Key("hashcode");
      w.String(base::BlobIdToHex(c.old_id));
      w.Key("new_path");
      w.String(c.new_path);
      w.Key("old_path");
      w.String(c.path);
    });
    // Only there when it has something, so that the document of a diff
    // without such a pair is what it always was.
    if (CountChanges(d, PathChange::Kind::kRenamedChanged) != 0) {
      change_array("renamed_changed", PathChange::Kind::kRenamedChanged, [&](const PathChange& c) {
        w.Key("new");
        w.String(base::BlobIdToHex(c.new_id));
        w.Key("new_path");
        w.String(c.new_path);
        w.Key("old");
        w.String(base::BlobIdToHex(c.old_id));
        w.Key("old_path");
        w.String(c.path);
      });
    }
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

}  // namespace tessary::report_tool
