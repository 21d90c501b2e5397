#!/usr/bin/env bash
# Checks tessary -archives on real input against the tools that unpack it:
# five of Debian's .deb files, fetched once with apt-get download into
# BUILD_DIR/archives-real/ and kept, whose members must be the selected
# regular files dpkg-deb -c lists, in its order, with the ids git
# hash-object gives of the files dpkg-deb -x unpacks; this machine's
# initramfs (the newest /boot/initrd.img-*, or $TESSARY_INITRAMFS), against
# what unmkinitramfs unpacks, when there is one; and an OCI image that the
# test makes with umoci in two layers, the second deleting and replacing
# files of the first, as a layout, a tar of it and a docker save tarball
# from skopeo, against the tree umoci unpacks.
# Exits with 77 (skipped), with the reason on one line, when dpkg-deb,
# apt-get, git, umoci or skopeo is missing, or when the packages are still
# to be fetched and apt-get download cannot fetch them; ./build.sh test
# sets TESSARY_ARCHIVES_REAL=required as root, which makes these a failure.
#
#   archives_real_test.sh TESSARY BUILD_DIR
set -euo pipefail
export LC_ALL=C
tessary=$1 build_dir=$2
packages=(bzip2 hello jq libzstd1 tree)

skip() {
  if [ "${TESSARY_ARCHIVES_REAL:-}" = required ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
for tool in dpkg-deb:dpkg apt-get:apt git:git umoci:umoci skopeo:skopeo; do
  command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} is missing (apt-get install ${tool#*:})"
done

# The packages, fetched once; a fetch cut short is made again.
made=$build_dir/archives-real
debs=$made/debs
if [ "$(cat "$made/debs.done" 2>/dev/null)" != "${packages[*]}" ]; then
  rm -rf "$debs" "$made/fetch"
  mkdir -p "$made/fetch"
  (cd "$made/fetch" && apt-get download -q "${packages[@]}") >"$made/fetch.log" 2>&1 ||
    skip "apt-get download ${packages[*]}: $(grep -v '^W: ' "$made/fetch.log" | tail -n 1)"
  mv "$made/fetch" "$debs"
  echo "${packages[*]}" >"$made/debs.done"
fi

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch archives-real
cd "$scratch"

# scan OUT ARGS...: a detailed scan into OUT/, which must skip nothing.
scan() {
  local out=$1
  shift
  "$tessary" "$@" -brief=false -out_path "$out" >"$out.log" 2>&1 ||
    fail "tessary $* exited with $?: $(tail -n 3 "$out.log")"
  if grep 'skipped: ' "$out.log" >&2; then fail "tessary $* skipped what is above"; fi
}

# entries REPORT: each entry of a detailed report as its path, a tab, its
# id, a tab and its time, in report order. The paths here need no escapes.
entries() {
  awk '
    function value(line) {
      sub(/^[^:]*: "/, "", line)
      sub(/",?$/, "", line)
      return line
    }
    /^      "created_time": / { t = value($0) }
    /^      "file_path": / { p = value($0) }
    /^      "hashcode": / { print p "\t" value($0) "\t" t }
  ' "$1"/about_binary.json >"$1.entries"
  if grep -F '\' "$1.entries" >&2; then fail "$1: a path above has an escape"; fi
}

# elf_files DIR: the regular files below DIR that start with the ELF magic,
# their paths below DIR, sorted.
elf_files() {
  (cd "$1" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" != 7f454c46 ] || printf '%s\n' "${f#./}"
  done)
}

# same_ids ENTRIES DIR: each entry's id is what git hash-object gives of
# its path below DIR.
same_ids() {
  local path id rest
  while IFS=$'\t' read -r path id rest; do
    [ -f "$2/$path" ] || fail "$2: no file $path"
    [ "$(git hash-object -- "$2/$path")" = "$id" ] ||
      fail "$path: tessary gives $id, git hash-object $(git hash-object -- "$2/$path")"
  done <"$1"
}

# ---- Debian packages against dpkg-deb -c and -x.
scan debs -archives -path "$debs"
entries debs
: >debs.order
mkdir unpacked
for deb in "$debs"/*.deb; do
  name=${deb##*/}
  pkg=${name%.deb}
  # The regular files dpkg-deb -c lists (hard links among them), in its order.
  dpkg-deb -c "$deb" | awk '
    /^[-h]/ { p = $6; sub(/^\.\//, "", p); print p }' >"$pkg.regular"
  dpkg-deb -x "$deb" "unpacked/$pkg"
  awk -F'\t' -v prefix="$name//" 'substr($1, 1, length(prefix)) == prefix {
      print substr($1, length(prefix) + 1) "\t" $2 "\t" $3 }' debs.entries >"$pkg.members"
  [ -s "$pkg.members" ] || fail "$name: no members reported"
  cut -f1 "$pkg.members" | sed 's|//.*||' | uniq >"$pkg.outer"
  [ "$(sort "$pkg.outer" | uniq -d)" = "" ] || fail "$name: members reported twice"
  # In the archive's order, each a regular file there.
  awk 'FILENAME == ARGV[1] { want[$0] = 1; next } $0 in want' "$pkg.outer" "$pkg.regular" \
    >"$pkg.listed"
  if ! diff "$pkg.listed" "$pkg.outer" >&2; then
    fail "$name: the members (>) are not regular files of dpkg-deb -c in its order (<)"
  fi
  grep -v '//' "$pkg.members" >"$pkg.direct" || true
  same_ids "$pkg.direct" "unpacked/$pkg"
  elf_files "unpacked/$pkg" >"$pkg.elf"
  missing=$(cut -f1 "$pkg.direct" | sort | comm -13 - "$pkg.elf")
  [ -z "$missing" ] || fail "$name: ELF files not reported: $missing"
  # By the same rules as the files unpacked, with their times.
  scan "$pkg.tree" -path "unpacked/$pkg"
  entries "$pkg.tree"
  if ! diff <(sort "$pkg.tree.entries") <(sort "$pkg.direct") >&2; then
    fail "$name: the members (>) are not what a scan of the unpacked files (<) gives"
  fi
  { echo "$name"; sed "s|^|$name//|" "$pkg.members" | cut -f1; } >>debs.order
  echo "$name: $(wc -l <"$pkg.direct") members of $(wc -l <"$pkg.regular") regular files," \
    "$(wc -l <"$pkg.elf") of them ELF, as dpkg-deb -c lists them and with the ids" \
    "git hash-object gives of those dpkg-deb -x unpacks"
done
if ! cut -f1 debs.entries | diff debs.order - >&2; then
  fail "the report (>) does not give each package, then its members (<)"
fi
# A package as the scan path: its members by their names alone.
bzip2=$(echo "$debs"/bzip2_*.deb)
scan bzip2 -archives -path "$bzip2"
entries bzip2
cmp -s bzip2.entries "$(basename "$bzip2" .deb).members" ||
  fail "-path $bzip2 gives other entries than its members in a scan of the directory"

# ---- This machine's initramfs against unmkinitramfs.
initrd=${TESSARY_INITRAMFS:-}
if [ -z "$initrd" ] && [ -d /boot ]; then
  initrd=$(find /boot -maxdepth 1 -name 'initrd.img-*' -printf '%T@ %p\n' | sort -n |
    tail -n 1 | cut -d' ' -f2-)
fi
if [ -z "$initrd" ]; then
  echo "initramfs: this machine has none in /boot"
elif [ ! -r "$initrd" ]; then
  echo "initramfs: $initrd cannot be read here"
elif ! command -v unmkinitramfs >/dev/null; then
  echo "initramfs: unmkinitramfs is missing (apt-get install initramfs-tools-core)"
else
  unmkinitramfs "$initrd" initrd.tree 2>initrd.err || fail "unmkinitramfs: $(cat initrd.err)"
  # Its archives one after another: early, early2, ... and main, or one alone.
  segments=(initrd.tree)
  [ ! -d initrd.tree/main ] || mapfile -t segments < <(ls -d initrd.tree/early* initrd.tree/main)
  scan initrd -archives -path "$initrd"
  entries initrd
  grep -v '//' initrd.entries >initrd.direct || true
  : >initrd.elf
  for segment in "${segments[@]}"; do elf_files "$segment" >>initrd.elf; done
  while IFS=$'\t' read -r path id rest; do
    found=0
    for segment in "${segments[@]}"; do
      [ -f "$segment/$path" ] && [ "$(git hash-object -- "$segment/$path")" = "$id" ] && found=1
    done
    [ "$found" = 1 ] || fail "$initrd: $path has no file with its id $id in what unmkinitramfs unpacks"
  done <initrd.direct
  missing=$(cut -f1 initrd.direct | sort -u | comm -13 - <(sort -u initrd.elf))
  [ -z "$missing" ] || fail "$initrd: ELF files not reported: $(echo "$missing" | head -n 5)"
  echo "initramfs $initrd: $(wc -l <initrd.direct) members in ${#segments[@]} archives," \
    "$(sort -u initrd.elf | wc -l) ELF files, with the ids git hash-object gives of what" \
    "unmkinitramfs unpacks"
fi

# ---- An image made with umoci: a layer of binaries from the packages, and
# one that deletes one, replaces another and empties a directory and fills
# it again.
rootless=()
[ "$(id -u)" -eq 0 ] || rootless=(--rootless)
# from PACKAGE PATTERN: the file of the unpacked package that PATTERN names.
# shellcheck disable=SC2086  # the pattern is to be expanded
from() { echo unpacked/"$1"_*/$2; }
umoci init --layout image
umoci new --image image:t
umoci unpack "${rootless[@]}" --image image:t bundle >umoci.log
root=bundle/rootfs
mkdir -p "$root/usr/bin" "$root/usr/lib" "$root/opt/tool"
cp "$(from hello usr/bin/hello)" "$(from tree usr/bin/tree)" "$(from jq usr/bin/jq)" \
  "$root/usr/bin/"
cp "$(from libzstd1 'usr/lib/*/libzstd.so.1.*')" "$root/usr/lib/libzstd.so.1.5"
ln -s libzstd.so.1.5 "$root/usr/lib/libzstd.so.1"
cp "$(from bzip2 bin/bunzip2)" "$root/opt/tool/a"
cp "$(from bzip2 bin/bzip2recover)" "$root/opt/tool/b"
umoci repack --refresh-bundle --image image:t bundle >>umoci.log
rm "$root/usr/bin/tree"
cp "$(from bzip2 bin/bzip2recover)" "$root/usr/bin/hello"
rm -r "$root/opt/tool"
mkdir "$root/opt/tool"
cp "$(from jq usr/bin/jq)" "$root/opt/tool/c"
umoci repack --image image:t bundle >>umoci.log
umoci unpack "${rootless[@]}" --image image:t final >>umoci.log
tar -C image -cf image.tar .
skopeo --insecure-policy copy -q oci:image:t docker-archive:docker.tar:t:latest

scan final -path final/rootfs
entries final
want=$(printf '%s\n' opt/tool/c usr/bin/hello usr/bin/jq usr/lib/libzstd.so.1.5)
[ "$(cut -f1 final.entries | sort)" = "$want" ] ||
  fail "umoci unpacks another tree than was made: $(cut -f1 final.entries)"
for form in image image.tar docker.tar; do
  scan "$form.scan" -archives -path "$form"
  entries "$form.scan"
  if ! diff <(sort final.entries) <(sort "$form.scan.entries") >&2; then
    fail "-path $form (>) gives other entries than the tree umoci unpacks (<)"
  fi
done
for form in image.tar docker.tar; do
  cmp -s image.scan.entries "$form.scan.entries" ||
    fail "-path $form gives the image's entries in another order than -path image"
done
echo "an image of two layers made with umoci: the $(wc -l <final.entries) files of the tree" \
  "umoci unpacks, with their ids and times, from its layout, a tar of it and skopeo's docker" \
  "save tarball"
