/*
 * Turns a status query, by path or by open descriptor, into a result or an error text.
 */
#include "business_cus/file_status.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/os_error.h"

namespace tessary::business_cus {

bool GetPathType(const std::string& path, std::string* type, std::string* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = base::OsError("stat", path, errno);
    return false;
  }
  *type = S_ISDIR(st.st_mode) ? "dir" : "file";
  return true;
}

bool getFileSize(int fd, const std::string& path, struct stat* st, std::string* err) {
  // Asks the descriptor, so the answer stays about the opened file even if its name now leads
  // elsewhere.
  if (::fstat(fd, st) != 0) {
    *err = base::OsError("stat", path, errno);
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
