/*
 * Seeds a scan: a path given by name becomes a one-file batch at once, a root waits for the walk,
 * and no cache is used until UseCache.
 */
#include "business_cus/file_list.h"

#include <memory>
#include <utility>

namespace tessary::business_cus {

FileList::FileList(const config::Config& config)
    : rules_{IgnoreSet(config.IgnoreDirs.begin(), config.IgnoreDirs.end()),
             SuffixRules(config.SuffixRights), false, nullptr, {}} {}

void FileList::AddPath(std::string_view path, bool nofollow) {
  auto node = std::make_shared<DirNode>();
  // The entry's name is the whole path, so it is opened directly; this node gets no anchor to open
  // beneath.
  node->names_are_paths = true;
  node->nofollow = nofollow;
  node->entries.Add(path, EntryType::kUnknown);
  batches_.push_back({std::move(node), 0, 1, 1});
  ++files_;
}

void FileList::AddDirectory(DirTask root) { directories_.push_back(std::move(root)); }

void FileList::UseCache(const ScanCache* earlier, bool record, std::string root) {
  rules_.record = record;
  rules_.cache = earlier;
  rules_.root = std::move(root);
}

}  // namespace tessary::business_cus
