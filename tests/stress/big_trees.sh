#!/usr/bin/env bash
# Scans two big trees with the built binary and prints the time and the peak
# memory of each run: one directory of 1,000,000 entries, and a tree of
# 2,000,000 files in 2,000 directories. Each tree is scanned in brief and in
# detailed mode. Too slow for the test suite; run it by hand:
#
#   tests/stress/big_trees.sh [WORK_DIR]
#
# WORK_DIR (default $TMPDIR or /tmp) gets the trees (about 3,000,000 inodes
# and 2.5 GB) and is cleaned up afterwards unless KEEP=1. The binary is
# build/tessary unless TESSARY_BINARY says otherwise; /usr/bin/time comes
# from the Debian package "time". Exits with status 1 when a run fails or its
# peak resident memory is above 64 MB.
#
# In both trees a tenth of the files are white-listed (name.so, a line of
# text), a tenth are ELF files without a suffix, four tenths are black-listed
# (name.txt, empty) and the rest have no suffix and are empty, so they are
# opened and tested but not selected: 400,000 files of the big tree and
# 200,000 of the flat directory are selected, each with its own id.
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=${TESSARY_BINARY:-$PWD/build/tessary}
work=${1:-${TMPDIR:-/tmp}}/tessary-big-trees
limit_kb=$((64 * 1024))
[ -x "$bin" ] || { echo "big_trees.sh: no binary at $bin (./build.sh build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "big_trees.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
command -v g++ >/dev/null || { echo "big_trees.sh: needs g++" >&2; exit 2; }

mkdir -p "$work"
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT

# The tree maker: plain calls relative to an open directory, so making
# millions of files takes about as long as the file system needs.
cat >"$work/make_tree.cc" <<'CC'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// make_tree DIR FILES PER_DIR: FILES files below DIR, PER_DIR in each
// directory; with PER_DIR >= FILES, all of them in DIR itself.
static void Fail(const char* what) { std::perror(what); std::exit(1); }

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const long files = std::atol(argv[2]), per_dir = std::atol(argv[3]);
  if (::mkdir(argv[1], 0755) != 0) Fail(argv[1]);
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  if (root < 0) Fail(argv[1]);
  int dir = root;
  char name[64];
  for (long i = 0; i < files; ++i) {
    if (per_dir < files && i % per_dir == 0) {
      // Two levels: 40 directories of 50 directories each, for 2,000 of them.
      const long d = i / per_dir;
      std::snprintf(name, sizeof name, "a%02ld", d / 50);
      if (d % 50 == 0 && ::mkdirat(root, name, 0755) != 0) Fail(name);
      std::snprintf(name, sizeof name, "a%02ld/b%02ld", d / 50, d % 50);
      if (::mkdirat(root, name, 0755) != 0) Fail(name);
      if (dir != root) ::close(dir);
      dir = ::openat(root, name, O_RDONLY | O_DIRECTORY);
      if (dir < 0) Fail(name);
    }
    std::string content;
    switch (i % 10) {
      case 0: std::snprintf(name, sizeof name, "%07ld.so", i); content = "library " + std::to_string(i) + "\n"; break;
      case 1: std::snprintf(name, sizeof name, "%07ld", i); content = "\x7f" "ELF" + std::to_string(i); break;
      case 2: case 3: case 4: case 5: std::snprintf(name, sizeof name, "%07ld.txt", i); break;
      default: std::snprintf(name, sizeof name, "%07ld", i);
    }
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) Fail(name);
    if (!content.empty() && ::write(fd, content.data(), content.size()) != (ssize_t)content.size()) Fail(name);
    ::close(fd);
  }
  return 0;
}
CC
g++ -O2 -o "$work/make_tree" "$work/make_tree.cc"

failed=0
# scan NAME MODE_ARGS...: scans $work/NAME and prints "NAME MODE: TIME s PEAK KB".
scan() {
  local name=$1 mode=$2
  shift 2
  local out="$work/out-$name-$mode" stats="$work/time-$name-$mode"
  local rc=0
  /usr/bin/time -o "$stats" -f '%e s %M KB' "$bin" -path "$work/$name" -out_path "$out" "$@" \
    >/dev/null 2>"$work/err-$name-$mode" || rc=$?
  local ids
  ids=$(grep -cE '"[0-9a-f]{40}"' "$out/about_binary.json" 2>/dev/null || true)
  printf '%-5s %-9s %s  (status %d, %s ids in the report)\n' "$name" "$mode" "$(tail -n 1 "$stats")" "$rc" "${ids:-no}"
  local kb
  kb=$(tail -n 1 "$stats" | awk '{print $3}')
  if [ "$rc" -ne 0 ] || [ "$kb" -gt "$limit_kb" ]; then
    failed=1
    [ "$rc" -eq 0 ] || tail -n 3 "$work/err-$name-$mode" >&2
  fi
  rm -rf "$out"
}

echo "making $work/flat: 1,000,000 entries in one directory" >&2
/usr/bin/time -f '  made in %e s' "$work/make_tree" "$work/flat" 1000000 1000000
echo "making $work/tree: 2,000,000 files in 2,000 directories" >&2
/usr/bin/time -f '  made in %e s' "$work/make_tree" "$work/tree" 2000000 1000

echo "binary: $bin; cpus: $(nproc); peak memory limit: $limit_kb KB"
scan flat brief
scan flat detailed -brief=false
scan tree brief
scan tree detailed -brief=false
exit "$failed"
