#!/usr/bin/env bash
# Builds the Debian package into a scratch directory, unpacks it, checks its
# fields, dependencies and files, and compares a scan made by the unpacked
# program with one made by the program of the build tree. Exits with 77
# (skipped) when the packaging tools are missing.
#
#   package_test.sh CPACK BUILD_DIR TESSARY MAN_PAGE MAINTAINER
set -euo pipefail
cpack=$1 build_dir=$2 built=$3 man_page=$4 maintainer=$5

for tool in "$cpack" dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is missing"
    exit 77
  fi
done

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch package

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack"; }
debs=("$scratch"/pkg/tessary_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tessary_*.deb, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = tessary ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
  fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer), not $maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libssl3 libyaml-cpp0.7 libc6 libstdc++6 libsimdjson14; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done

# Its files, as the README lists them.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
want=$(printf '%s\n' ./usr/bin/tessary ./usr/bin/tessary-report \
  ./usr/share/doc/tessary/copyright ./usr/share/man/man1/tessary-report.1.gz \
  ./usr/share/man/man1/tessary.1.gz)
[ "$files" = "$want" ] || fail "the package holds: $files"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
# The license, in Debian's machine-readable format.
copyright=$root/usr/share/doc/tessary/copyright
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright: $(head -n 1 "$copyright")"
grep -qx 'License: Apache-2.0' "$copyright" || fail "copyright names no License: Apache-2.0"
grep -qF '"/usr/share/common-licenses/Apache-2.0"' "$copyright" ||
  fail "copyright does not point at /usr/share/common-licenses/Apache-2.0"
packaged=$root/usr/bin/tessary
[ -x "$packaged" ] || fail "no usr/bin/tessary"
gzip -dc "$root/usr/share/man/man1/tessary.1.gz" | cmp -s - "$man_page" ||
  fail "usr/share/man/man1/tessary.1.gz is not doc/tessary.1"
packaged_report=$root/usr/bin/tessary-report
[ -x "$packaged_report" ] || fail "no usr/bin/tessary-report"
gzip -dc "$root/usr/share/man/man1/tessary-report.1.gz" | cmp -s - "$(dirname "$man_page")/tessary-report.1" ||
  fail "usr/share/man/man1/tessary-report.1.gz is not doc/tessary-report.1"

# A small tree with something for each way of selecting, and a duplicate.
tree=$scratch/tree
mkdir -p "$tree/lib" "$tree/doc" "$tree/.git"
printf '\177ELF\2\1\1 tool' >"$tree/tool"
printf 'shared' >"$tree/lib/libone.so"
printf 'shared' >"$tree/lib/libtwo.so"
printf 'zero\0byte' >"$tree/lib/blob"
printf 'zero\0byte' >"$tree/doc/data.dat"
printf 'text\n' >"$tree/doc/notes"
printf '\177ELF' >"$tree/.git/hidden.so"

# Both runs write to the same place, so that their outputs can be compared
# byte for byte (log times aside).
scan() {
  local bin=$1 name=$2
  (cd "$scratch" && "$bin" -path tree -brief=false -out_path out >"$name.out" 2>"$name.err") ||
    fail "$name run exited with $?"
  mv "$scratch/out/about_binary.json" "$scratch/$name.json"
  sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} |<time> |' "$scratch/$name.err" >"$scratch/$name.log"
}
scan "$packaged" packaged
scan "$built" built
for ext in json out log; do
  cmp "$scratch/packaged.$ext" "$scratch/built.$ext" || fail "the .$ext files differ"
done
entries=$(grep -c '"hashcode"' "$scratch/built.json") || true
[ "$entries" = 4 ] || fail "expected 4 entries, got $entries: $(cat "$scratch/built.json")"
# The packaged tessary-report finds the two reports the same, and one
# changed library in a copy of the tree.
"$packaged_report" diff "$scratch/packaged.json" "$scratch/built.json" ||
  fail "tessary-report diff of equal reports exited with $?"
printf 'other' >"$tree/lib/libone.so"
scan "$built" changed
rc=0
"$packaged_report" diff "$scratch/built.json" "$scratch/changed.json" >"$scratch/diff.out" || rc=$?
[ "$rc" = 1 ] || fail "tessary-report diff of different reports exited with $rc"
grep -q $'^M\tlib/libone.so\t' "$scratch/diff.out" || fail "diff: $(cat "$scratch/diff.out")"
"$packaged_report" sbom "$scratch/built.json" | grep -q '"specVersion": "1.6"' || fail "tessary-report sbom"
echo "ok: $(basename "$deb"), Depends: $depends"
