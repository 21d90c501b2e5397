# Sourced by the validation tests: a root file system with a dpkg database
# of its own around a few binaries, for tessary-report sbom --root.

# small_root DIR: DIR/usr/bin/shared, owned by two packages (g++, which
# lists it as /bin/shared through the merged /usr link, and libfoo1),
# DIR/usr/lib/libfoo.so.1, owned by libfoo1 alone (version 1:2.3+b1, which
# its package URL writes in part encoded), and DIR/usr/local/bin/mine, owned
# by none; a third package, broken, whose list is missing, and os-release
# saying Debian 12.
small_root() {
  local root=$1
  mkdir -p "$root/usr/bin" "$root/usr/lib" "$root/usr/local/bin" "$root/etc" \
    "$root/var/lib/dpkg/info"
  ln -s usr/bin "$root/bin"
  printf '\177ELF\2\1\1 shared' >"$root/usr/bin/shared"
  printf '\177ELF\2\1\1 libfoo' >"$root/usr/lib/libfoo.so.1"
  printf '\177ELF\2\1\1 mine' >"$root/usr/local/bin/mine"
  printf 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_ID="12"\n' \
    >"$root/etc/os-release"
  printf '%s\n' "Package: g++" "Status: install ok installed" "Architecture: amd64" \
    "Version: 4:12.2.0-3" "" "Package: libfoo1" "Status: install ok installed" \
    "Multi-Arch: same" "Architecture: amd64" "Version: 1:2.3+b1" "" "Package: broken" \
    "Status: install ok installed" "Architecture: all" "Version: 1.0" >"$root/var/lib/dpkg/status"
  printf '%s\n' /. /bin /bin/shared >"$root/var/lib/dpkg/info/g++.list"
  printf '%s\n' /. /usr /usr/bin /usr/bin/shared /usr/lib /usr/lib/libfoo.so.1 \
    >"$root/var/lib/dpkg/info/libfoo1:amd64.list"
}
