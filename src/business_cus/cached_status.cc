#include "business_cus/cached_status.h"

namespace tessary::business_cus {

CachedStatus CachedStatus::Of(const struct stat& st) {
  CachedStatus s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return s;
}

}  // namespace tessary::business_cus
