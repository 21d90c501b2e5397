#!/usr/bin/env bash
# Checks tessary-report packages against dpkg's own answers on real roots:
# on this machine's /usr, a sample of the binaries, every unowned one and
# every diverted one against dpkg -S; on a fresh Debian 12 root made with
# debootstrap, after a few binaries there are altered, one is moved by a
# diversion and two are dropped in, the owners of every binary against
# dpkg -S, --changed against debsums -c and --unowned against the two
# dropped ones. The root is made once into BUILD_DIR/packages-real/
# and kept for later runs.
# Exits with 77 (skipped), with the reason on one line, when not root (which
# debootstrap needs), when dpkg, debootstrap or debsums is missing, or when
# the root is still to be made and Debian's mirror cannot be reached;
# ./build.sh test sets TESSARY_PACKAGES_REAL=required as root, which makes
# these a failure.
#
#   packages_real_test.sh TESSARY TESSARY_REPORT BUILD_DIR
set -euo pipefail
export LC_ALL=C
tessary=$1 report=$2 build_dir=$3
mirror=http://deb.debian.org/debian

skip() {
  if [ "${TESSARY_PACKAGES_REAL:-}" = required ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root, which debootstrap needs"
for tool in dpkg dpkg-query debootstrap debsums wget; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing (apt-get install dpkg debootstrap debsums)"
done
[ -f /var/lib/dpkg/status ] || skip "this machine has no dpkg database"

made=$build_dir/packages-real
root_dir=$made/bookworm stamp=$made/bookworm.done
if [ ! -f "$stamp" ] &&
  ! wget -q --spider --timeout=20 --tries=2 "$mirror/dists/bookworm/InRelease"; then
  skip "cannot reach $mirror, where debootstrap takes Debian 12 from"
fi

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch packages-real
cd "$scratch"

# usr_links ROOT: the names at the top of ROOT that are links to the
# directory of that name in usr (bin -> usr/bin on a merged /usr).
usr_links() {
  local entry name
  for entry in "${1%/}"/*; do
    [ -L "$entry" ] || continue
    name=${entry##*/}
    case $(readlink "$entry") in usr/"$name" | /usr/"$name") printf '%s ' "$name" ;; esac
  done
}

# The other spelling of an absolute path through those links, "" for none:
# /usr/bin/ls and /bin/ls.
other_spelling='
  function other(p,   rest, top) {
    rest = substr(p, 1, 5) == "/usr/" ? substr(p, 6) : substr(p, 2)
    top = rest
    sub(/\/.*/, "", top)
    if (!(top in link) || top == rest) return ""
    return substr(p, 1, 5) == "/usr/" ? "/" rest : "/usr/" rest
  }
  BEGIN { n = split(links, l, " "); for (i = 1; i <= n; i++) link[l[i]] = 1 }'

# dpkg_s ROOT LIST OUT: appends to OUT what dpkg -S says of each path of
# LIST (one a line), many paths to a call, each as a pattern that matches
# that path alone.
dpkg_s() {
  local root=$1 list=$2 out=$3
  sed 's/[][*?\\]/\\&/g' "$list" | tr '\n' '\0' |
    xargs -0 -r dpkg --root="$root" -S >>"$out" 2>dpkg-s.err || true
  if grep -v '^dpkg-query: no path found matching pattern ' dpkg-s.err >&2; then
    fail "dpkg --root=$root -S failed"
  fi
}

# shown_paths FILE: the lines of tessary-report packages with each quoted
# path (one with a control character, a quote or a backslash) unquoted.
shown_paths() {
  local line path
  if ! grep -q '^"' "$1"; then
    cat "$1"
    return
  fi
  while IFS= read -r line; do
    if [[ $line == \"* ]]; then
      path=${line%%$'\t'*}
      path=${path:1:${#path}-2}
      path=${path//\\\"/\\x22}
      printf -v path '%b' "$path"
      line=$path$'\t'${line#*$'\t'}
    fi
    printf '%s\n' "$line"
  done <"$1"
}

# compare_owners ROOT LINES NAME LABEL: checks the owners of each line of LINES
# (lines of tessary-report packages, paths as in ROOT) against dpkg -S in
# ROOT, asked for the path in both spellings. dpkg -S names the packages
# whose lists hold a path; at a path diverted from, though, the file is the
# diverting package's (no package's for a local diversion), and at the path
# diverted to, the file of the others that list the first. Prints the
# counts compared, under LABEL; its files are NAME.*.
compare_owners() {
  local root=$1 lines=$2 name=$3 label=$4 links
  links=$(usr_links "$root")
  shown_paths "$lines" >"$name.lines"
  cut -f1 "$name.lines" | awk -v links="$links" "$other_spelling"'
    { print; if (other($0) != "") print other($0) }' >"$name.asked"
  : >"$name.said"
  dpkg_s "$root" "$name.asked" "$name.said"
  # And the paths diverted from, whose owners a path diverted to takes.
  awk -v links="$links" "$other_spelling"'
    sub(/^(diversion by [^ ]+|local diversion) from: /, "") {
      print
      if (other($0) != "") print other($0)
    }
  ' "$name.said" | sort -u >"$name.from"
  dpkg_s "$root" "$name.from" "$name.said"
  dpkg-query --root="$root" -W -f='${binary:Package}\t${Package} ${Version} ${Architecture}\n' \
    >"$name.known"

  # Both sides as PATH, a tab, then the owners as "NAME VERSION ARCH" in
  # byte order, comma-joined, or "-".
  local sorted='
    function joined(a, n,   i, j, t, s) {
      for (i = 2; i <= n; i++) {
        t = a[i]
        for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
        a[j + 1] = t
      }
      s = n ? a[1] : "-"
      for (i = 2; i <= n; i++) s = s "," a[i]
      return s
    }'
  awk -F'\t' "$sorted"'
    $2 == "-" { print $1 "\t-"; next }
    {
      n = split($2, p, ","); split($3, v, ","); split($4, a, ",")
      for (i = 1; i <= n; i++) o[i] = p[i] " " v[i] " " a[i]
      print $1 "\t" joined(o, n)
    }' "$name.lines" >"$name.got"
  awk -F'\t' -v links="$links" -v known="$name.known" -v said="$name.said" \
    "$other_spelling$sorted"'
    function bare(pkg) { sub(/:.*/, "", pkg); return pkg }
    # Adds to own[] the owners dpkg -S gave the path, in either spelling.
    function take(p,   s, k, n, i, q) {
      for (k = 1; k <= 2; k++) {
        s = k == 1 ? p : other(p)
        if (s == "" || !(s in listed)) continue
        n = split(listed[s], q, ", ")
        for (i = 1; i <= n; i++) own[q[i]] = 1
      }
    }
    FILENAME == known { full[$1] = $2; next }
    FILENAME == said {
      line = $0
      if (sub(/^diversion by /, "", line) && match(line, / (from|to): /)) {
        by = substr(line, 1, RSTART - 1)
      } else if (sub(/^local diversion/, "", line) && match(line, /^ (from|to): /)) {
        by = ":"
      } else if ((i = index(line, ": ")) > 0) {
        listed[substr(line, i + 2)] = substr(line, 1, i - 1)
        next
      } else {
        print "an unknown line from dpkg -S: " $0 > "/dev/stderr"
        bad = 1
        next
      }
      if (substr(line, RSTART + 1, 4) == "from") {
        from = substr(line, RSTART + RLENGTH)
        diverted_by[from] = by
      } else {
        diverted_to[substr(line, RSTART + RLENGTH)] = from
      }
      next
    }
    {
      p = $1
      delete own
      take(p)
      diverted = 0
      for (k = 1; k <= 2; k++) {
        s = k == 1 ? p : other(p)
        if (s in diverted_by) {
          for (o in own) if (bare(o) != diverted_by[s]) delete own[o]
          diverted = 1
        }
      }
      for (k = 1; k <= 2; k++) {
        s = k == 1 ? p : other(p)
        if (!(s in diverted_to)) continue
        from = diverted_to[s]
        delete kept
        for (o in own) kept[o] = 1
        delete own
        take(from)
        for (o in own) if (bare(o) == diverted_by[from]) delete own[o]
        for (o in kept) own[o] = 1
        diverted = 1
      }
      n = 0
      for (o in own) {
        if (!(o in full)) {
          print "dpkg -S names " o ", which dpkg-query does not list" > "/dev/stderr"
          bad = 1
        }
        names[++n] = full[o]
      }
      print p "\t" joined(names, n)
      diversions += diverted
    }
    END {
      print diversions + 0 > "diversions.count"
      exit bad
    }' "$name.known" "$name.said" "$name.lines" >"$name.want" || fail "$label: dpkg -S"

  local compared unowned
  compared=$(wc -l <"$name.got")
  unowned=$(awk -F'\t' '$2 == "-"' "$name.got" | wc -l)
  if ! diff "$name.want" "$name.got" >"$name.diff"; then
    echo "$label: owners as dpkg -S gives them (<) and as tessary-report packages does (>):" >&2
    head -n 40 "$name.diff" >&2
    fail "$label: $(grep -c '^>' "$name.diff") of $compared binaries have other owners than dpkg -S"
  fi
  echo "$label: $compared binaries have the owners dpkg -S gives, $unowned of them none," \
    "$(cat diversions.count) diverted"
}

# packages OUT STATUS ARGS...: runs tessary-report packages ARGS into OUT and
# checks that it exits with STATUS.
packages() {
  local out=$1 want=$2 status=0
  shift 2
  "$report" packages "$@" >"$out" 2>"$out.err" || status=$?
  [ "$status" = "$want" ] ||
    fail "packages $* exited with $status, not $want: $(head -c 2000 "$out.err")"
}

# This machine's /usr: every k-th binary, the first included, so that at
# least 500 are compared, every unowned one and every one a diversion names.
"$tessary" -path /usr -brief=false -digests -out_path host >host.log 2>&1 ||
  fail "the scan of /usr: $(tail -n 3 host.log)"
packages host.all 0 --under /usr host/about_binary.json
entries=$(grep -c '"file_path": ' host/about_binary.json) || true
[ "$(wc -l <host.all)" = "$entries" ] ||
  fail "packages gave $(wc -l <host.all) lines for $entries binaries"
status=0
"$report" packages --under /usr --unowned host/about_binary.json >host.unowned 2>host.err ||
  status=$?
[ "$status" = "$([ -s host.unowned ] && echo 1 || echo 0)" ] ||
  fail "packages --unowned exited with $status for $(wc -l <host.unowned) unowned binaries"
awk -F'\t' '$2 == "-"' host.all | cmp -s - host.unowned ||
  fail "packages --unowned lists other binaries than those packages gives no owner"
every=$((entries / 500))
[ "$every" -ge 1 ] || every=1
diversions=/var/lib/dpkg/diversions
[ -f "$diversions" ] || diversions=/dev/null
awk -F'\t' -v k="$every" -v links="$(usr_links /)" -v diversions="$diversions" "$other_spelling"'
  FILENAME == diversions { if (FNR % 3) { diverted[$0] = 1; diverted[other($0)] = 1 } next }
  (FNR - 1) % k == 0 || $2 == "-" || $1 in diverted' "$diversions" host.all >host.sample
echo "this machine: $entries binaries under /usr, $(wc -l <host.unowned) unowned;" \
  "compared: every $every-th, every unowned one and every one a diversion names"
compare_owners / host.sample host.owners "this machine's /usr"

# A fresh Debian 12 root, made once; one left incomplete is made again.
mkdir -p "$made"
if [ ! -f "$stamp" ]; then
  # Not into mounts an interrupted debootstrap may have left in it.
  rm -rf --one-file-system "$root_dir"
  [ ! -e "$root_dir" ] || fail "cannot remove the incomplete $root_dir (mounts left in it?)"
  echo "making a Debian 12 root with debootstrap in $root_dir"
  debootstrap --variant=minbase bookworm "$root_dir" "$mirror" >"$made/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 5 "$made/debootstrap.log")"
  touch "$stamp"
fi
# A copy of it, a few binaries altered and two dropped in.
copy=$scratch/root
cp -a "$root_dir" "$copy"
libc=$(cd "$copy" && echo usr/lib/*-linux-gnu/libc.so.6)
for f in usr/bin/ls usr/bin/tar usr/bin/gzip usr/bin/sed usr/bin/true usr/bin/false \
  usr/sbin/logsave "$libc"; do
  [ -f "$copy/$f" ] || fail "the debootstrap root has no $f"
done
printf '\n' >>"$copy/usr/bin/ls"
printf '\0' >>"$copy/$libc"
cp "$copy/usr/bin/gzip" "$copy/usr/bin/tar"
truncate -s 4096 "$copy/usr/bin/sed"
# logsave's file moved aside by a diversion, as dash's /bin/sh is: still logsave's.
dpkg-divert --root="$copy" --local --rename --divert /sbin/logsave.distrib /sbin/logsave \
  >divert.log 2>&1 || fail "dpkg-divert: $(cat divert.log)"
mkdir -p "$copy/usr/local/bin"
cp "$copy/usr/bin/true" "$copy/usr/local/bin/dropped"
cp "$copy/usr/bin/false" "$copy/usr/bin/dropped-in"
altered=$(printf '/%s\n' usr/bin/ls usr/bin/sed usr/bin/tar "$libc" | sort)

"$tessary" -path "$copy/usr" -brief=false -digests -out_path debian >debian.log 2>&1 ||
  fail "the scan of the root's /usr: $(tail -n 3 debian.log)"
packages debian.all 0 --root "$copy" --under /usr debian/about_binary.json
packages debian.unowned 1 --root "$copy" --under /usr --unowned debian/about_binary.json
want=$(printf '%s\t-\t-\t-\n' /usr/bin/dropped-in /usr/local/bin/dropped)
[ "$(cat debian.unowned)" = "$want" ] ||
  fail "packages --unowned in the root lists: $(cat debian.unowned)"
packages debian.changed 1 --root "$copy" --under /usr --changed debian/about_binary.json
cut -f1 debian.changed | sort >debian.changed.paths

# debsums -c: the changed files of every package, spelled as the packages
# list them; the binaries of the report among them.
status=0
debsums -c --root="$copy" >debsums.out 2>debsums.err || status=$?
case $status in
  0 | 2) ;;
  *) fail "debsums -c exited with $status: $(head -c 2000 debsums.err)" ;;
esac
[ ! -s debsums.err ] || fail "debsums -c: $(head -c 2000 debsums.err)"
cut -f1 debian.all >debian.paths
awk -v links="$(usr_links "$copy")" -v root="$copy" "$other_spelling"'
  FILENAME == "debian.paths" { binary[$0] = 1; next }
  substr($0, 1, length(root)) == root {
    p = substr($0, length(root) + 1)
    if (substr(p, 1, 5) != "/usr/" && other(p) != "") p = other(p)
    if (p in binary) print p
  }' debian.paths debsums.out | sort -u >debsums.paths
if ! diff debsums.paths debian.changed.paths >debian.changed.diff; then
  echo "changed binaries as debsums -c gives them (<) and as packages --changed does (>):" >&2
  cat debian.changed.diff >&2
  fail "packages --changed and debsums -c disagree"
fi
[ -z "$(comm -23 <(printf '%s\n' "$altered") debsums.paths)" ] ||
  fail "debsums -c does not find the altered binaries: $(cat debsums.paths)"
echo "the Debian 12 root: $(wc -l <debian.changed.paths) changed binaries, as debsums -c says," \
  "and the 2 dropped in unowned"
compare_owners "$copy" debian.all debian.owners "the Debian 12 root's /usr"
