#!/usr/bin/env bash
# Makes seeds of the archive fuzz target in fuzz/corpus/archive/: a small
# tree (an ELF head, a .so, a text file, a symbolic and a hard link, odd
# names) in an archive of each kind the scan enters, each made by the kind's
# own tool and kept under 64 KiB, the fuzzer's longest input; the other
# seeds there are left as they are. The
# times are fixed where the tools let them be; an ISO image, an rpm and an
# encrypted zip still differ from one run to the next.
#
#   fuzz/archive_seeds.sh
#
# Needs tar, gzip, bzip2, xz-utils, zstd, lz4, zip, binutils, dpkg-dev,
# cpio, genisoimage, p7zip-full, squashfs-tools and rpm (rpmbuild).
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=$PWD/fuzz/corpus/archive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/seeds
mkdir -p "$out"


tree=$work/tree
mkdir -p "$tree/bin" "$tree/lib"
printf '\177ELF\002\001\001\000tiny' >"$tree/bin/tool"
printf 'a library by its name' >"$tree/lib/libx.so"
printf 'plain text\n' >"$tree/notes.txt"
printf 'zeros\000inside' >"$tree/data"
ln -s bin/tool "$tree/link"
ln "$tree/lib/libx.so" "$tree/lib/hard.so"
find "$tree" -exec touch -h -d @1700000000 {} +

tar_of() {  # tar_of TAR [tar options...]: the tree as a tar, in a fixed order
  local to=$1
  shift
  tar -cf "$to" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@1700000000 \
    -C "$tree" "$@" .
}

tar_of "$out/plain.tar"
# Names a tree cannot have: absolute, "..", repeated slashes.
tar_of "$out/odd_names.tar" --transform='s,^\./notes,/abs//notes,;s,^\./data,../up/data,' -P
for z in gzip bzip2 xz zstd lz4; do
  tar_of "$work/t.tar"
  case $z in
    gzip) gzip -n -9 <"$work/t.tar" >"$out/plain.tar.gz" ;;
    bzip2) bzip2 -9 <"$work/t.tar" >"$out/plain.tar.bz2" ;;
    xz) xz -9 <"$work/t.tar" >"$out/plain.tar.xz" ;;
    zstd) zstd -q -19 <"$work/t.tar" >"$out/plain.tar.zst" ;;
    lz4) lz4 -q -9 <"$work/t.tar" >"$out/plain.tar.lz4" ;;
  esac
done
(cd "$tree" && zip -q -X -y -r "$out/plain.zip" .)
(cd "$tree" && zip -q -X -P secret "$out/encrypted.zip" notes.txt bin/tool)
# Archives inside archives: a tar.gz in a zip, the zip in a tar.
cp "$out/plain.tar.gz" "$work/inner.tar.gz"
touch -d @1700000000 "$work/inner.tar.gz"
(cd "$work" && zip -q -X nested.zip inner.tar.gz && touch -d @1700000000 nested.zip)
tar -cf "$out/nested.tar" --owner=0 --group=0 --mtime=@1700000000 -C "$work" nested.zip
(cd "$tree" && ar rcD "$out/plain.a" bin/tool lib/libx.so notes.txt)

deb=$work/deb
mkdir -p "$deb/DEBIAN" "$deb/usr/lib"
cat >"$deb/DEBIAN/control" <<EOF
Package: seed
Version: 1.0
Architecture: all
Maintainer: none <none@example.org>
Description: a seed
EOF
cp "$tree/bin/tool" "$deb/usr/lib/libseed.so"
SOURCE_DATE_EPOCH=1700000000 dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/seed.deb" \
  >/dev/null

(cd "$tree" && find . | LC_ALL=C sort | cpio --quiet -o -H newc --reproducible >"$out/plain.cpio")
gzip -n -9 <"$out/plain.cpio" >"$out/initramfs.cpio.gz"
genisoimage -quiet -no-pad -R -o "$out/small.iso" "$tree"
(cd "$tree" && 7z a -bd -bso0 "$out/plain.7z" . >/dev/null)
mksquashfs "$tree" "$out/plain.sqfs" -quiet -no-progress -all-root -mkfs-time 0 -nopad -noappend \
  >/dev/null
mksquashfs "$tree" "$out/plain_lz4.sqfs" -quiet -no-progress -all-root -mkfs-time 0 -nopad \
  -noappend -comp lz4 -b 4096 >/dev/null
cp "$out/plain.sqfs" "$work/image.sqfs"
touch -d @1700000000 "$work/image.sqfs"
tar -cf "$out/sqfs_in.tar" --owner=0 --group=0 --mtime=@1700000000 -C "$work" image.sqfs

if command -v rpmbuild >/dev/null; then
  rpm=$work/rpm
  mkdir -p "$rpm/SPECS"
  cat >"$rpm/SPECS/seed.spec" <<EOF
Name: seed
Version: 1.0
Release: 1
Summary: a seed
License: none
BuildArch: noarch
%description
a seed
%install
mkdir -p %{buildroot}/usr/lib
printf '\177ELF\002\001\001\000tiny' >%{buildroot}/usr/lib/libseed.so
%files
/usr/lib/libseed.so
EOF
  SOURCE_DATE_EPOCH=1700000000 rpmbuild --quiet --define "_topdir $rpm" \
    --define '_binary_payload w9.gzdio' --define '__os_install_post %{nil}' \
    -bb "$rpm/SPECS/seed.spec" >/dev/null 2>&1
  cp "$rpm"/RPMS/noarch/seed-1.0-1.noarch.rpm "$out/seed.rpm"
fi

for f in "$out"/*; do
  size=$(stat -c %s "$f")
  if [ "$size" -ge 65536 ]; then
    echo "fuzz/archive_seeds.sh: $f is $size bytes, over the fuzzer's 65536" >&2
    exit 1
  fi
done
cp "$out"/* "$corpus/"
ls -l "$out" >&2
