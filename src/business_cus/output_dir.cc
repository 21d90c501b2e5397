#include "business_cus/output_dir.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"

namespace tessary::business_cus {
namespace {

// Creates `path` and its missing parents. The parent is the path as written
// up to the slash before the last element, so an error names the level that
// could not be made ("mkdir a/b: permission denied").
bool MkdirAll(const std::string& path, std::string* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *err = base::OsError("mkdir", path, ENOTDIR);
    return false;
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (!MkdirAll(parent, err)) return false;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int e = errno;
    // "foo/." and the like fail with EEXIST although the directory is there.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *err = base::OsError("mkdir", path, e);
    return false;
  }
  return true;
}

}  // namespace

bool CreateDirIfNotExist(const std::string& path, std::string* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) {
      *err = base::OsError("stat", path, e);
      return false;
    }
    std::string mkdir_err;
    if (!MkdirAll(path, &mkdir_err)) {
      *err = "创建目录失败：" + mkdir_err;
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    *err = "路径非目录：" + path;
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
