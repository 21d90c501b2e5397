#include "business_cus/file_list.h"

#include <memory>
#include <sys/stat.h>
#include <utility>

#include "base/path.h"

namespace tessary::business_cus {

FileList::FileList(SelectionRules rules) : rules_{std::move(rules), false, nullptr, {}, {}} {}

void FileList::AddPath(std::string_view path, bool nofollow) {
  if (!rules_.own.empty()) {
    const std::string named(path);
    struct stat st, dir;
    if ((nofollow ? ::lstat : ::stat)(named.c_str(), &st) == 0 && cache_known_ &&
        st.st_dev == cache_dev_ && st.st_ino == cache_ino_) {
      return;
    }
    const std::string clean = base::Clean(path);
    const std::string parent(base::Dir(clean));
    if (::stat(parent.c_str(), &dir) == 0) {
      for (const OwnFile& f : rules_.own) {
        if (f.Is(dir, base::Base(clean))) return;
      }
    }
  }
  auto node = std::make_shared<DirNode>();
  node->names_are_paths = true;
  node->nofollow = nofollow;
  node->entries.Add(path, EntryType::kUnknown, rules_.select.Classify(path));
  batches_.push_back({std::move(node), 0, 1, 1});
  ++files_;
}

void FileList::LeaveOut(std::vector<OwnFile> own, const struct stat* cache) {
  rules_.own = std::move(own);
  cache_known_ = cache != nullptr;
  if (cache) {
    cache_dev_ = cache->st_dev;
    cache_ino_ = cache->st_ino;
  }
}

void FileList::AddDirectory(DirTask root) { directories_.push_back(std::move(root)); }

void FileList::UseCache(const ScanCache* earlier, bool record, std::string root) {
  rules_.record = record;
  rules_.cache = earlier;
  rules_.root = std::move(root);
}

}  // namespace tessary::business_cus
