#!/usr/bin/env bash
# Measures tessary -archives against decompressing the same archives alone
# and against unpacking them with dpkg-deb -x, run in the same invocation.
#
#   bench/archives.sh [--rounds R] [--part single|pool]... [--source DIR] [--debs N]
#
#   --rounds R    rounds (default 5); round 1 warms the page cache and is not
#                 counted, so R must be at least 2
#   --part P      single: a .tar.xz, a .tar.zst and a .zip of the --source
#                        tree, each scanned with tessary -archives -path
#                        ARCHIVE -brief=false, against its decompression
#                        alone (xz -dc, zstd -dc, bsdtar -xOf to /dev/null)
#                        and bsdtar -xOf of the tars
#                 pool:  a directory of the .deb files of bench/debian_pool.txt,
#                        scanned with tessary -archives -brief=false (and
#                        with -jobs 4, for its memory), against
#                        dpkg-deb -x of each into a temporary tree (on all
#                        cores, and one at a time) and a scan of that tree,
#                        and against dpkg-deb --fsys-tarfile of each to
#                        /dev/null on all cores
#                 may be given twice; default both
#   --source DIR  the tree the single archives hold (default
#                 /usr/lib/x86_64-linux-gnu, about 1.1 GB)
#   --debs N      only the first N packages of the list (default all 329)
#
# The targets: each scan at most 1.2 times its decompression alone (xz -dc,
# zstd -dc, bsdtar -xOf; on the pool, --fsys-tarfile on all cores) and at
# most 64 MB of peak RSS. On the pool, each archive open at once holds its
# decompressor's window (8 MiB for a .deb's data.tar.xz), so the memory
# target is held on -jobs 4. The archives are made once from the --source tree
# (a copy of it, so that all three hold the same files) and the .deb files
# fetched once with apt-get download; both are kept under
# $BENCH_DIR/archives (default /tmp/tessary-bench) for later runs. It
# measures build/tessary (or $TESSARY). Exits 1 when the members tessary
# reports differ from the files of the unpacked archives (paths and ids,
# and on the pool the times too), 2 when something could not be run.
set -euo pipefail
export LC_ALL=C

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BENCH_DIR=${BENCH_DIR:-/tmp/tessary-bench}
BIN=${TESSARY:-$REPO/build/tessary}
rounds=5
parts=()
source_dir=/usr/lib/x86_64-linux-gnu
debs=
# shellcheck source=bench/lib.sh
source "$REPO/bench/lib.sh"

while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=${2:?--rounds needs a value}; shift 2 ;;
    --part) parts+=("${2:?--part needs a value}"); shift 2 ;;
    --source) source_dir=${2:?--source needs a value}; shift 2 ;;
    --debs) debs=${2:?--debs needs a value}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
{ [[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 2 ]; } ||
  die "--rounds must be a whole number of at least 2"
[ -z "$debs" ] || { [[ $debs =~ ^[0-9]+$ ]] && [ "$debs" -ge 1 ]; } ||
  die "--debs must be a whole number of at least 1"
[ ${#parts[@]} -gt 0 ] || parts=(single pool)
for part in "${parts[@]}"; do
  case $part in single | pool) ;; *) die "--part is single or pool, not $part" ;; esac
done
[ -x "$BIN" ] || die "no $BIN: run ./build.sh build first (or set TESSARY)"
usage_text=$("$BIN" -h 2>&1) || true
grep -q -- '-archives' <<<"$usage_text" || die "$BIN has no -archives"
source_dir=$(cd "$source_dir" 2>/dev/null && pwd -P) || die "no directory $source_dir"

need_commands /usr/bin/time:time g++:g++ xz:xz-utils zstd:zstd zip:zip bsdtar:libarchive-tools \
  dpkg-deb:dpkg apt-get:apt

mkdir -p "$BENCH_DIR/tools" "$BENCH_DIR/archives"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd -P)
data=$BENCH_DIR/archives
build_tool bench_tool
tool=$BENCH_DIR/tools/bench_tool
TS=$BENCH_DIR/tessary
under_test "$BIN" "$TS"
NP=$(nproc)
work=$BENCH_DIR/archives-run
rm -rf "$work" && mkdir -p "$work"

commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "tessary archives bench: nproc=$NP date=$(date -u '+%Y-%m-%d %H:%M:%S UTC')" \
  "commit=$commit rounds=$rounds (round 1 is a warm-up, not counted)"
echo "$(xz --version | head -n 1), $(zstd --version | sed 's/^\*\** *//; s/,.*//')," \
  "$(bsdtar --version | cut -d' ' -f1-4)"

# entries REPORT: each entry of a detailed report as its path, a tab, its
# id, a tab and its time, in report order (paths as the report writes them).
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
  ' "$1"
}

# scan OUT ARGS...: one untimed scan into OUT/ for the checks; its log in
# OUT.log, whose skip lines are shown.
scan() {
  local out=$1
  shift
  "$TS" "$@" -brief=false -out_path "$out" >"$out.log" 2>&1 ||
    die "tessary $* exited with $?: $(tail -n 3 "$out.log")"
  local skipped
  skipped=$(grep -c 'skipped: ' "$out.log") || true
  if [ "$skipped" -gt 0 ]; then
    echo "   tessary $*: $skipped skip lines, such as:"
    grep 'skipped: ' "$out.log" | head -n 3 | sed 's/^/     /'
  fi
}

# measure NAME ROUND COMMAND...: one timed run of COMMAND, its output to
# /dev/null; from round 2 on, its wall-clock time, peak RSS (KB) and
# processor time (s) are kept under $work/NAME.*.
measure() {
  local name=$1 round=$2
  shift 2
  "$tool" timeit "$work/last.time" /usr/bin/time -f '%M %U %S' -o "$work/last.rusage" "$@" \
    >/dev/null 2>"$work/last.err" || die "$* exited with $?: $(tail -n 3 "$work/last.err")"
  [ "$round" -gt 1 ] || return 0
  cat "$work/last.time" >>"$work/$name.times"
  tail -n 1 "$work/last.rusage" | awk '{print $1}' >>"$work/$name.rss"
  tail -n 1 "$work/last.rusage" | awk '{print $2 + $3}' >>"$work/$name.cpu"
}

# table NAME LABEL...: the median, least and most time of each, the most
# peak RSS and the median cores used (processor time over wall-clock time);
# leaves the medians in med[NAME] and the peaks in rss[NAME].
declare -A med rss
table() {
  printf '   %-44s %9s %9s %9s %8s %6s\n' "median of $((rounds - 1)) rounds" median min max \
    "peak MB" cores
  while [ $# -gt 0 ]; do
    local name=$1 label=$2 f=$work/$1
    shift 2
    med[$name]=$(median "$f.times")
    rss[$name]=$(sort -n "$f.rss" | tail -n 1 | awk '{printf "%.1f", $1 / 1024}')
    paste "$f.cpu" "$f.times" | awk '{print $1 / $2}' >"$f.cores"
    printf '   %-44s %9.3f %9.3f %9.3f %8s %6.1f\n' "$label" "${med[$name]}" \
      "$(sort -g "$f.times" | head -n 1)" "$(sort -g "$f.times" | tail -n 1)" \
      "${rss[$name]}" "$(median "$f.cores")"
  done
}

# rounds_of NAME...: runs each measurement once a round, rounds times, each
# round starting one further along, through the caller's run_one.
rounds_of() {
  local names=("$@") round k
  for ((round = 1; round <= rounds; round++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      run_one "${names[(k + round) % ${#names[@]}]}" "$round"
    done
  done
}

checks_failed=0

# ------------------------------------------------------------------ single archives

# The archives of the source tree, made once from one copy of it.
single_archives() {
  local name dir=$data/single
  name=$(printf '%s' "${source_dir#/}" | tr '/' '-')
  base=$dir/$name
  local stamp="source=$source_dir"
  if [ "$(cat "$base.stamp" 2>/dev/null)" = "$stamp" ]; then return 0; fi
  echo "making $base.{tar.xz,tar.zst,zip} from a copy of $source_dir"
  rm -rf "$dir" && mkdir -p "$dir"
  cp -a "$source_dir" "$dir/tree"
  tar --sort=name --owner=0 --group=0 --numeric-owner -C "$dir/tree" -cf "$base.tar" .
  # Blocks of xz's own size, compressed on every core; xz -dc and tessary
  # both decompress them one after another.
  xz -T0 -6 -c "$base.tar" >"$base.tar.xz"
  zstd -q -T0 -3 -c "$base.tar" >"$base.tar.zst"
  rm -f "$base.tar"
  (cd "$dir/tree" && zip -q -r -y "$base.zip" .)
  rm -rf "$dir/tree"
  echo "$stamp" >"$base.stamp"
}

single() {
  local base
  single_archives
  local expanded
  expanded=$(zstd -dc "$base.tar.zst" | wc -c)
  echo "== single archives of $source_dir: $(calc "$expanded / 1e6") MB of tar;" \
    "tar.xz $(calc "$(stat -c %s "$base.tar.xz") / 1e6") MB," \
    "tar.zst $(calc "$(stat -c %s "$base.tar.zst") / 1e6") MB," \
    "zip $(calc "$(stat -c %s "$base.zip") / 1e6") MB"

  # What they hold, unpacked (untimed): the reference of the checks.
  mkdir -p "$work/tree"
  zstd -dc "$base.tar.zst" | tar -C "$work/tree" -xf -
  scan "$work/tree-scan" -path "$work/tree"
  entries "$work/tree-scan/about_binary.json" | cut -f1,2 | sort >"$work/tree.want"
  rm -rf "$work/tree"
  local kind members nested
  for kind in tar.xz tar.zst zip; do
    scan "$work/$kind-scan" -archives -path "$base.$kind"
    entries "$work/$kind-scan/about_binary.json" | cut -f1,2 >"$work/$kind.all"
    nested=$(grep -c '//' "$work/$kind.all") || true
    grep -v '//' "$work/$kind.all" | sort >"$work/$kind.got" || true
    members=$(wc -l <"$work/$kind.got")
    if cmp -s "$work/tree.want" "$work/$kind.got"; then
      echo "check: the $kind's $members selected members have the paths and ids of a scan" \
        "of the unpacked tree, and $nested members of archives inside it: AGREE"
    else
      echo "check: the $kind's $members selected members and the scan of the unpacked" \
        "tree's $(wc -l <"$work/tree.want") files: DISAGREE"
      diff "$work/tree.want" "$work/$kind.got" | head -n 20 | sed 's/^/   /' || true
      checks_failed=1
    fi
  done

  run_one() {
    local name=$1 round=$2 kind=${1%-*}
    case $name in
      *-tessary)
        measure "$name" "$round" "$TS" -archives -path "$base.$kind" -brief=false \
          -out_path "$work/$name"
        ;;
      tar.xz-alone) measure "$name" "$round" xz -dc "$base.tar.xz" ;;
      tar.zst-alone) measure "$name" "$round" zstd -dc "$base.tar.zst" ;;
      *-bsdtar) measure "$name" "$round" bsdtar -xOf "$base.$kind" ;;
    esac
  }
  rounds_of tar.xz-tessary tar.xz-alone tar.xz-bsdtar tar.zst-tessary tar.zst-alone \
    tar.zst-bsdtar zip-tessary zip-bsdtar
  table tar.xz-tessary "tessary -archives, tar.xz" tar.xz-alone "xz -dc" \
    tar.xz-bsdtar "bsdtar -xOf, tar.xz" \
    tar.zst-tessary "tessary -archives, tar.zst" tar.zst-alone "zstd -dc" \
    tar.zst-bsdtar "bsdtar -xOf, tar.zst" \
    zip-tessary "tessary -archives, zip" zip-bsdtar "bsdtar -xOf, zip"
  local ratio
  for kind in tar.xz tar.zst zip; do
    local alone=$kind-alone
    [ "$kind" != zip ] || alone=zip-bsdtar
    ratio=$(calc "${med[$kind-tessary]} / ${med[$alone]}")
    echo "   $kind: tessary / decompression alone: $ratio (target: at most 1.2)" \
      "$(verdict "$ratio" 1.2); peak RSS ${rss[$kind-tessary]} MB (target: at most 64)" \
      "$(verdict "${rss[$kind-tessary]}" 64)"
  done
}

# ------------------------------------------------------------------ a pool of .deb files

# The packages' .deb files, fetched once into $data/pool, where names.tsv
# maps each package to its file; leaves that map in deb_of.
declare -A deb_of
pool_debs() {
  local pool=$data/pool missing=() name file
  mkdir -p "$pool"
  touch "$pool/names.tsv"
  while IFS=$'\t' read -r name file; do deb_of[$name]=$file; done <"$pool/names.tsv"
  for name in "${packages[@]}"; do
    [ -n "${deb_of[$name]:-}" ] || missing+=("$name")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "fetching ${#missing[@]} packages with apt-get download into $pool"
  local fetch=$pool/fetch deb
  rm -rf "$fetch" && mkdir -p "$fetch"
  (cd "$fetch" && apt-get download -q "${missing[@]}") >"$pool/fetch.log" 2>&1 ||
    die "apt-get download: $(grep -v '^W: ' "$pool/fetch.log" | tail -n 3)"
  for deb in "$fetch"/*.deb; do
    file=${deb##*/}
    mv -f "$deb" "$pool/$file"
    name=$(dpkg-deb -f "$pool/$file" Package)
    deb_of[$name]=$file
    printf '%s\t%s\n' "$name" "$file" >>"$pool/names.tsv"
  done
  rmdir "$fetch"
}

pool() {
  mapfile -t packages < <(grep -v '^#' "$REPO/bench/debian_pool.txt")
  [ -z "$debs" ] || packages=("${packages[@]:0:$debs}")
  pool_debs
  # The run's pool: links to the files of the packages asked for.
  local dir=$work/pool name file
  mkdir -p "$dir"
  : >"$work/debs"
  for name in "${packages[@]}"; do
    file=${deb_of[$name]:-}
    [ -n "$file" ] || die "apt-get download gave no .deb of $name"
    ln "$data/pool/$file" "$dir/$file"
    printf '%s\0' "$dir/$file" >>"$work/debs"
  done
  local bytes unpacked=$work/unpacked
  bytes=$(du -cb "$dir"/*.deb | tail -n 1 | cut -f1)
  # dpkg-deb -x of each file into a directory named as the file without .deb.
  local unpack_one='d=${1##*/}; exec dpkg-deb -x "$1" "$0/${d%.deb}"'
  mkdir -p "$unpacked"
  xargs -0 -P"$NP" -n 1 sh -c "$unpack_one" "$unpacked" <"$work/debs" || die "dpkg-deb -x failed"
  echo "== a pool of ${#packages[@]} .deb files, $(calc "$bytes / 1e6") MB," \
    "$(calc "$(du -sb "$unpacked" | cut -f1) / 1e6") MB unpacked"

  scan "$work/pool-scan" -archives -path "$dir"
  scan "$work/unpacked-scan" -path "$unpacked"
  # NAME.deb//PATH is the file unpacked at NAME/PATH; deeper members are
  # those of archives inside the packages.
  entries "$work/pool-scan/about_binary.json" >"$work/pool.all"
  awk -F'\t' 'index($1, "//") && !index(substr($1, index($1, "//") + 2), "//")' \
    "$work/pool.all" | sed 's|\.deb//|/|' | sort >"$work/pool.got"
  entries "$work/unpacked-scan/about_binary.json" | sort >"$work/pool.want"
  local nested
  nested=$(awk -F'\t' 'index(substr($1, index($1, "//") + 2), "//")' "$work/pool.all" | wc -l)
  if cmp -s "$work/pool.want" "$work/pool.got"; then
    echo "check: the $(wc -l <"$work/pool.got") selected members have the paths, ids and" \
      "times of a scan of the unpacked tree, and $nested members of archives inside them: AGREE"
  else
    echo "check: the $(wc -l <"$work/pool.got") selected members and the scan of the" \
      "unpacked tree's $(wc -l <"$work/pool.want") files: DISAGREE"
    diff "$work/pool.want" "$work/pool.got" | head -n 20 | sed 's/^/   /' || true
    checks_failed=1
  fi
  rm -rf "$unpacked"

  run_one() {
    local name=$1 round=$2
    case $name in
      tessary)
        measure "$name" "$round" "$TS" -archives -path "$dir" -brief=false -out_path "$work/$name"
        ;;
      jobs4)
        measure "$name" "$round" "$TS" -archives -jobs 4 -path "$dir" -brief=false \
          -out_path "$work/$name"
        ;;
      unpack | unpack1)
        local jobs=$NP
        [ "$name" = unpack ] || jobs=1
        mkdir -p "$unpacked"
        measure "$name" "$round" xargs -0 -P"$jobs" -n 1 sh -c "$unpack_one" "$unpacked" \
          <"$work/debs"
        # The tree is scanned after the parallel unpacking only; what the
        # tree is made with does not change what scanning it costs.
        if [ "$name" = unpack ]; then
          measure scan "$round" "$TS" -path "$unpacked" -brief=false -out_path "$work/scan"
        fi
        rm -rf "$unpacked"
        sync
        ;;
      fsys)
        measure "$name" "$round" xargs -0 -P"$NP" -n 1 sh -c 'exec dpkg-deb --fsys-tarfile "$1"' \
          _ <"$work/debs"
        ;;
    esac
  }
  rounds_of tessary jobs4 unpack unpack1 fsys
  table tessary "tessary -archives on the pool" jobs4 "the same, -jobs 4" \
    unpack "dpkg-deb -x of each, $NP at once" \
    scan "tessary of the unpacked tree" unpack1 "dpkg-deb -x of each, one at a time" \
    fsys "dpkg-deb --fsys-tarfile of each, $NP at once"
  local parallel serial ratio
  parallel=$(calc "${med[unpack]} + ${med[scan]}")
  serial=$(calc "${med[unpack1]} + ${med[scan]}")
  ratio=$(calc "${med[tessary]} / ${med[fsys]}")
  echo "   unpacking on $NP cores and scanning: $parallel s, $(calc "$parallel / ${med[tessary]}")" \
    "times tessary -archives; one at a time: $serial s, $(calc "$serial / ${med[tessary]}") times"
  echo "   tessary -archives / --fsys-tarfile on $NP cores: $ratio (target: at most 1.2)" \
    "$(verdict "$ratio" 1.2); peak RSS ${rss[tessary]} MB on $NP cores, ${rss[jobs4]} MB" \
    "on -jobs 4 (target: at most 64) $(verdict "${rss[jobs4]}" 64)"
}

for part in "${parts[@]}"; do
  case $part in single) single ;; pool) pool ;; esac
done
exit "$checks_failed"
