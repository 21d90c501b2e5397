#include "business_cus/own_files.h"

#include <algorithm>
#include <utility>

#include "base/atomic_file.h"

namespace tessary::business_cus {

bool OwnFile::Is(const struct stat& dir, std::string_view entry) const {
  if (dir.st_dev != dev || dir.st_ino != ino) return false;
  return (itself && entry == name) || base::IsTempNameFor(entry, name);
}

void LeaveOutOwn(int dir_fd, const std::vector<OwnFile>& own, DirEntries* entries) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return;
  const auto here = [&st](const OwnFile& f) { return f.dev == st.st_dev && f.ino == st.st_ino; };
  if (std::none_of(own.begin(), own.end(), here)) return;
  DirEntries kept;
  for (size_t i = 0; i < entries->size(); ++i) {
    const std::string_view name = entries->name(i);
    if (entries->type(i) != EntryType::kDir &&
        std::any_of(own.begin(), own.end(), [&](const OwnFile& f) { return f.Is(st, name); })) {
      continue;
    }
    kept.Add(name, entries->type(i), entries->verdict(i));
  }
  *entries = std::move(kept);
}

}  // namespace tessary::business_cus
