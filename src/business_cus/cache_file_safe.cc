#include "business_cus/cache_file_safe.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::business_cus {
namespace {

std::string Octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

bool CacheFileSafe(int fd, std::string* why) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;  // reading it tells
  if (!S_ISREG(st.st_mode)) {
    *why = "refused: not a regular file";
    return false;
  }
  if (st.st_uid != me) {
    *why = "refused: owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
           std::to_string(me) + " that runs the scan";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "refused: writable by its group or others (mode " + Octal(st.st_mode) + ")";
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
