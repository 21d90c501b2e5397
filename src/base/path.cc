/*
 * Resolves paths purely as text, so a symbolic link is not noticed: "a/../b" becomes "b" whatever
 * "a" is. Clean normalises in one pass from left to right; Join cleans its result, and Rel cleans
 * both inputs before comparing them. Base, Dir and Suffix take the path as given and return views
 * into it or into literals, so the argument's characters must outlive the result.
 */
#include "base/path.h"

namespace tessary::base {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where in `out` a ".." can no longer back up
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // For "a/../../b" the first ".." removes "a"; the second finds nothing to remove and is
      // kept, and moving `dotdot` past it protects it from later ones, giving "../b".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view dir, std::string_view name) {
  // Adding the slash to an empty `dir` would turn a relative name into a rooted one.
  if (dir.empty()) return Clean(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).push_back('/');
  joined.append(name);
  return Clean(joined);
}

std::string_view Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view Dir(std::string_view p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool Rel(std::string_view basepath, std::string_view targpath, std::string* out) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (base == targ) {
    out->assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict)
    return true;
  }
  if (base == ".") base.clear();
  const bool base_rooted = !base.empty() && base[0] == '/';
  const bool targ_rooted = !targ.empty() && targ[0] == '/';
  if (base_rooted != targ_rooted) return false;
  // Find the first element where the two differ.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends because the cleaned paths differ. Afterwards `b0` and `t0` start the first differing
  // elements, or equal the length of a path that ran out.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Climbing out of a ".." would need the name of a directory that the text doesn't give.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return false;
  if (b0 != bl) {
    // Elements of base are left: climb out of them before going down.
    std::string up = "..";
    // From "a/b/c" to "a/d", "b/c" is left with one slash, giving "../../d".
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') up.append("/..");
    }
    if (t0 != tl) up.append("/").append(targ, t0, std::string::npos);
    *out = std::move(up);
    return true;
  }
  *out = targ.substr(t0);
  return true;
}

std::string_view Suffix(std::string_view p) {
  // Scanning backwards stops at the last slash, so "x.d/file" has no suffix.
  for (size_t i = p.size(); i > 0; --i) {
    char c = p[i - 1];
    if (c == '/') break;
    if (c == '.') return p.substr(i);
  }
  return {};
}

}  // namespace tessary::base
