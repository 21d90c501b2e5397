#include "base/trusted_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/os_error.h"

namespace tessary::base {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most

bool Ours(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string Owner(uid_t uid) { return "uid " + std::to_string(uid); }

// Whether a user other than the effective one and root may belong to the
// group `gid`: as a listed member, or with it as their own group. A group
// that cannot be looked up may have anyone.
bool GroupHasOthers(gid_t gid) {
  std::vector<char> buf(1 << 16);
  struct group gr;
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return true;
  for (char** m = gr.gr_mem; m && *m; ++m) {
    std::vector<char> pbuf(1 << 14);
    struct passwd pw;
    struct passwd* who = nullptr;
    if (::getpwnam_r(*m, &pw, pbuf.data(), pbuf.size(), &who) != 0 || who == nullptr) return true;
    if (!Ours(who->pw_uid)) return true;
  }
  bool others = false;
  ::setpwent();
  while (struct passwd* pw = ::getpwent()) {
    if (pw->pw_gid == gid && !Ours(pw->pw_uid)) {
      others = true;
      break;
    }
  }
  ::endpwent();
  return others;
}

std::string Mode(mode_t m) {
  char s[8];
  std::snprintf(s, sizeof s, "%04o", static_cast<unsigned>(m & 07777));
  return s;
}

// Why the directory `path`, whose status is `st`, may be changed by another
// user; empty when it may not.
std::string Untrusted(const std::string& path, const struct stat& st) {
  if (!Ours(st.st_uid)) return path + " is a directory owned by " + Owner(st.st_uid);
  const bool sticky = st.st_mode & S_ISVTX;
  if ((st.st_mode & S_IWOTH) && !sticky) {
    return path + " is a directory that others may write (mode " + Mode(st.st_mode) + ")";
  }
  if ((st.st_mode & S_IWGRP) && !sticky && GroupHasOthers(st.st_gid)) {
    return path + " is a directory that its group, gid " + std::to_string(st.st_gid) +
           ", may write (mode " + Mode(st.st_mode) + ")";
  }
  return {};
}

// Whether others may add and remove entries of a directory, where its
// stickiness alone keeps them from those they do not own.
bool SharedSticky(const struct stat& st) {
  return (st.st_mode & S_ISVTX) && (st.st_mode & (S_IWOTH | S_IWGRP));
}

void PushComponents(std::string_view p, std::deque<std::string>* out, bool front) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) parts.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  if (front) {
    out->insert(out->begin(), parts.begin(), parts.end());
  } else {
    out->insert(out->end(), parts.begin(), parts.end());
  }
}

std::string Joined(const std::vector<std::string>& at) {
  if (at.empty()) return "/";
  std::string s;
  for (const std::string& name : at) s += "/" + name;
  return s;
}

}  // namespace

bool TrustedDirectory(const std::string& dir, std::string* why) {
  std::deque<std::string> todo;
  if (dir.empty() || dir[0] != '/') {
    std::vector<char> cwd(PATH_MAX);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) {
        *why = OsError("getcwd", ".", errno);
        return false;
      }
      cwd.resize(cwd.size() * 2);
    }
    PushComponents(cwd.data(), &todo, false);
  }
  PushComponents(dir, &todo, false);

  std::vector<std::string> at;  // the directories entered below "/", each checked
  struct stat st;
  if (::lstat("/", &st) != 0) return true;
  if (std::string u = Untrusted("/", st); !u.empty()) {
    *why = std::move(u);
    return false;
  }
  bool parent_shared_sticky = SharedSticky(st);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // Every directory on the way back was checked when it was entered.
      if (!at.empty()) at.pop_back();
      if (::lstat(Joined(at).c_str(), &st) != 0) return true;
      parent_shared_sticky = SharedSticky(st);
      continue;
    }
    at.push_back(name);
    const std::string path = Joined(at);
    if (::lstat(path.c_str(), &st) != 0) return true;  // missing: made here; else fails there
    if (parent_shared_sticky && !Ours(st.st_uid)) {
      *why = path + " is owned by " + Owner(st.st_uid) + " in a directory that others may write";
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!Ours(st.st_uid)) {
        *why = path + " is a symbolic link owned by " + Owner(st.st_uid);
        return false;
      }
      if (++links > kMaxLinks) return true;
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return true;
      target.resize(static_cast<size_t>(n));
      at.pop_back();
      if (target[0] == '/') at.clear();
      PushComponents(target, &todo, true);
      if (::lstat(Joined(at).c_str(), &st) != 0) return true;
      parent_shared_sticky = SharedSticky(st);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return true;
    if (std::string u = Untrusted(path, st); !u.empty()) {
      *why = std::move(u);
      return false;
    }
    parent_shared_sticky = SharedSticky(st);
  }
  return true;
}

}  // namespace tessary::base
