#!/usr/bin/env bash
# Measures tessary against baselines run in the same invocation.
#
#   bench/run.sh [--rounds R] [--tree small|large|build|million|PATH]...
#                [--linear] [--cold] [--slow-us US]... [--warm] [--cache] [--digests]
#                [--small-files N] [--large-scale F] [--build-files N]
#                [--million-dirs N] [--seed S]
#
#   --rounds R        rounds per tree (default 5; 3 with --cold, 2 with
#                     --slow-us); in the warm runs round 1 warms the page
#                     cache and is not counted, so R must be at least 2
#   --tree T          small: the generated source-checkout-like tree
#                     large: the generated tree of a few big binaries
#                     build: the generated build output tree (objects,
#                            libraries, executables, CMake's files)
#                     million: the generated tree of 1000 directories of
#                            1000 small .so files each
#                     PATH:  an existing directory, e.g. /usr
#                     may be given more than once; default: small and large
#   --linear          tessary on the small tree at N/10 and at N files (without
#                     its 100-300 MB files); prints the time ratio. Given alone,
#                     only this is run
#   --cold            the same measurements, with the page cache dropped
#                     before each one (root only; otherwise they run warm,
#                     and say so)
#   --slow-us US      slow storage: each tree seen through slowfs, a FUSE
#                     mount that delays every request by US microseconds;
#                     times tessary against replays of its requests at
#                     15/64/256/1024 in flight and a walk only. May be given
#                     more than once (e.g. 200 and 1000). Beside each figure,
#                     how long slowfs's delays really took; a run whose mean
#                     delay is more than 25 % over US is INACCURATE, and its
#                     ratios are not to be quoted. With --cold or --slow-us,
#                     the warm measurements run only when asked for by --warm
#   --warm            the warm measurements too, beside --cold or --slow-us
#   --cache           rescans with -cache instead of the measurements above:
#                     one cached scan fills the cache, then each round times
#                     a rescan of the unchanged tree, a full scan, fd -u -t f
#                     (fd-find) listing the tree, find -printf with each
#                     file's status (not through slowfs), and a rescan after
#                     1 % of the files changed; warm, and with --cold cold,
#                     and with --slow-us through slowfs (one mount for the
#                     fill and the rescans, as a share stays mounted between
#                     scans, its delays timed for each measurement). Every
#                     rescan's report is compared with the full scan's
#   --digests         -digests instead of the measurements above: each round
#                     times a detailed scan, the same with -digests, md5sum of
#                     the tree's largest file, and a -digests rescan with
#                     -cache and one without -digests; warm. The targets:
#                     on the large tree, -digests within 1.3 x the larger of
#                     the scan and md5sum; elsewhere within 1.1 x the scan.
#                     The -digests report's ids are checked against the
#                     scan's, and its MD5 of the largest file against md5sum
#   --small-files N   files in the small tree (default 300000)
#   --large-scale F   scales the bytes of the large tree (default 1: ~4 GB)
#   --build-files N   files in the build tree (default 300000: ~1.4 GB)
#   --million-dirs N  directories of 1000 .so files in the million tree
#                     (default 1000)
#   --seed S          seed of the generated trees (default 1)
#
# Run it after ./build.sh build. It measures build/tessary (or $TESSARY),
# works under $BENCH_DIR (default /tmp/tessary-bench) and keeps the generated
# trees there for the next run. Exits 1 when tessary's fingerprints or
# selection disagree with the baselines' (see bench/README.md).
set -euo pipefail
export LC_ALL=C

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BENCH_DIR=${BENCH_DIR:-/tmp/tessary-bench}
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd -P)
# shellcheck source=bench/lib.sh
source "$REPO/bench/lib.sh"
TESSARY_BIN=${TESSARY:-$REPO/build/tessary}

rounds=
trees=()
linear=0
cold=0
warm=0
cache_mode=0
digests_mode=0
slow_us=()
small_files=300000
large_scale=1
build_files=300000
million_dirs=1000
seed=1

while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=${2:?--rounds needs a value}; shift 2 ;;
    --rounds=*) rounds=${1#*=}; shift ;;
    --tree) trees+=("${2:?--tree needs a value}"); shift 2 ;;
    --tree=*) trees+=("${1#*=}"); shift ;;
    --linear) linear=1; shift ;;
    --cold) cold=1; shift ;;
    --warm) warm=1; shift ;;
    --cache) cache_mode=1; shift ;;
    --digests) digests_mode=1; shift ;;
    --slow-us) slow_us+=("${2:?--slow-us needs a value}"); shift 2 ;;
    --slow-us=*) slow_us+=("${1#*=}"); shift ;;
    --small-files) small_files=${2:?--small-files needs a value}; shift 2 ;;
    --small-files=*) small_files=${1#*=}; shift ;;
    --large-scale) large_scale=${2:?--large-scale needs a value}; shift 2 ;;
    --large-scale=*) large_scale=${1#*=}; shift ;;
    --build-files) build_files=${2:?--build-files needs a value}; shift 2 ;;
    --build-files=*) build_files=${1#*=}; shift ;;
    --million-dirs) million_dirs=${2:?--million-dirs needs a value}; shift 2 ;;
    --million-dirs=*) million_dirs=${1#*=}; shift ;;
    --seed) seed=${2:?--seed needs a value}; shift 2 ;;
    --seed=*) seed=${1#*=}; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
# The warm measurements run alone unless --cold or --slow-us asks for others.
[ "$cold" -eq 1 ] || [ ${#slow_us[@]} -gt 0 ] || warm=1
if [ -z "$rounds" ]; then
  rounds=5
  [ "$warm" -eq 1 ] || [ "$cold" -eq 0 ] || rounds=3
  [ "$warm" -eq 1 ] || [ ${#slow_us[@]} -eq 0 ] || rounds=2
fi
{ [[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 2 ]; } || die "--rounds must be a whole number of at least 2"
for us in "${slow_us[@]}"; do
  [[ $us =~ ^[0-9]+$ ]] || die "--slow-us must be a whole number of microseconds"
done
[[ $small_files =~ ^[0-9]+$ ]] || die "--small-files must be a whole number"
[[ $build_files =~ ^[0-9]+$ ]] || die "--build-files must be a whole number"
{ [[ $million_dirs =~ ^[0-9]+$ ]] && [ "$million_dirs" -ge 1 ]; } || die "--million-dirs must be a whole number of at least 1"
[[ $seed =~ ^[0-9]+$ ]] || die "--seed must be a whole number"
[[ $large_scale =~ ^[0-9]*\.?[0-9]+$ ]] || die "--large-scale must be a positive number"
if [ ${#trees[@]} -eq 0 ] && [ "$linear" -eq 0 ]; then trees=(small large); fi

# ------------------------------------------------------------------ setup

install_missing() {
  local -A need=([/usr/bin/time]=time [openssl]=openssl [git]=git [find]=findutils
                 [xargs]=findutils [g++]=g++)
  [ "$cache_mode" -eq 0 ] || need[fdfind]=fd-find
  local missing=() cmd
  for cmd in "${!need[@]}"; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("${need[$cmd]}")
  done
  # slowfs: libfuse's headers and library, and fusermount3 to unmount it.
  if [ ${#slow_us[@]} -gt 0 ]; then
    command -v fusermount3 >/dev/null 2>&1 || missing+=(fuse3)
    command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
    dpkg-query -W -f='${Status}' libfuse3-dev 2>/dev/null | grep -q "install ok installed" ||
      missing+=(libfuse3-dev)
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  install_packages "${missing[@]}"
}

install_missing
[ -x "$TESSARY_BIN" ] || die "no $TESSARY_BIN: run ./build.sh build first (or set TESSARY)"
build_tool make_tree
build_tool bench_tool
MAKE_TREE=$BENCH_DIR/tools/make_tree
TOOL=$BENCH_DIR/tools/bench_tool
SLOWFS=$BENCH_DIR/tools/slowfs
if [ ${#slow_us[@]} -gt 0 ]; then
  # shellcheck disable=SC2046  # pkg-config's flags are words
  build_tool slowfs $(pkg-config --cflags --libs fuse3)
fi
NP=$(nproc)
TESS=$BENCH_DIR/tessary
under_test "$TESSARY_BIN" "$TESS"
# git runs outside any repository and without the user's configuration.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$REPO" status --porcelain -- src CMakeLists.txt cmake 2>/dev/null)" ]; then
  commit+=" (with uncommitted changes in src/)"
fi
# Whether the page cache can be dropped (root), tried once now when a mode
# needs it. Where it cannot, those modes count only rounds after the first,
# which warms the cache as in the warm runs.
can_drop=0
if [ "$cold" -eq 1 ] || [ ${#slow_us[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    can_drop=1
  fi
fi
if [ "$warm" -eq 1 ] && [ "$cold" -eq 0 ] && [ ${#slow_us[@]} -eq 0 ]; then
  echo "tessary bench: nproc=$NP date=$(date -u '+%Y-%m-%d %H:%M:%S UTC') commit=$commit rounds=$rounds (round 1 is a warm-up, not counted)"
else
  modes=()
  [ "$warm" -eq 0 ] || modes+=(warm)
  [ "$cold" -eq 0 ] || modes+=(cold)
  [ ${#slow_us[@]} -eq 0 ] || modes+=("slow storage at ${slow_us[*]} us per request")
  printf -v mode_list '%s, ' "${modes[@]}"
  echo "tessary bench: nproc=$NP date=$(date -u '+%Y-%m-%d %H:%M:%S UTC') commit=$commit rounds=$rounds; ${mode_list%, }"
  if [ "$can_drop" -eq 1 ]; then
    echo "the page cache is dropped before each cold and slow-storage measurement (sync; echo 3 > /proc/sys/vm/drop_caches); every round counts"
  else
    echo "NOTE: the page cache cannot be dropped ($([ "$(id -u)" -eq 0 ] && echo "writing /proc/sys/vm/drop_caches failed" || echo "not root")):" \
      "the cold and slow-storage measurements run on a warm cache, round 1 warms it and is not counted"
  fi
  [ "$warm" -eq 0 ] || echo "the warm measurements: round 1 is a warm-up, not counted"
fi
echo "binary: $TESSARY_BIN ($(stat -c %s "$TESSARY_BIN") bytes, built $(date -u -r "$TESSARY_BIN" '+%Y-%m-%d %H:%M:%S UTC')); work dir: $BENCH_DIR"

# ------------------------------------------------------------------ helpers

minimum() { sort -g "$1" | head -1; }
maximum() { sort -g "$1" | tail -1; }
div() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "inf"; else printf "%.3f", a/b}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b/1048576}'; }

failures=()
targets=()  # lines for the closing summary

# target LABEL VALUE LIMIT: records for the summary whether VALUE <= LIMIT,
# and leaves "ok" or "over" in $verdict.
verdict=""
target() {
  verdict=over
  if le "$2" "$3"; then verdict=ok; fi
  targets+=("$(printf '  %-58s %9s  <= %-5s %s' "$1" "$2" "$3" "$verdict")")
}

# Makes the generated tree MODE (small|large|build|million) with make_tree's
# extra options, and prints its path.
make_tree() {
  local mode=$1 name=$2
  shift 2
  local dir=$BENCH_DIR/trees/$name
  mkdir -p "$BENCH_DIR/trees"
  "$MAKE_TREE" --mode "$mode" --seed "$seed" --out "$dir" "$@" >&2
  echo "$dir"
}

# One SHA-1 core's rate in bytes/s, hashing 16 KB blocks for a second.
sha1_rate() {
  openssl speed -evp sha1 -seconds 1 -bytes 16384 2>/dev/null |
    awk 'tolower($1) == "sha1" {v = $NF} END {if (v == "") exit 1; sub(/k$/, "", v); printf "%.0f", v * 1000}'
}

# tess TIME_OUT RSS_OUT ARGS...: one timed run of tessary, peak RSS by /usr/bin/time.
tess() {
  local tf=$1 rf=$2
  shift 2
  if ! "$TOOL" timeit "$tf" /usr/bin/time -f %M -o "$rf" "$TESS" "$@" >/dev/null 2>&1; then
    "$TESS" "$@" >/dev/null 2>"$BENCH_DIR/tessary.err" || true
    die "tessary $* failed; its last lines on stderr: $(tail -5 "$BENCH_DIR/tessary.err")"
  fi
}

# ------------------------------------------------------------------ one tree

# The measurements, in the order of round 1; each later round starts one
# further along, so that none always follows the same one. The million tree
# adds readall.
MEASURES=(brief detailed jobs9999 find cat git sha1)
declare -A TITLE=(
  [brief]="tessary (brief)"
  [detailed]="tessary -brief=false"
  [jobs9999]="tessary -jobs 9999"
  [find]="find TREE -type f"
  [cat]="parallel cat of selected"
  [git]="git hash-object pipeline"
  [sha1]="SHA-1 of the largest file"
  [readall]="read by path, $NP threads"
)
# Above this many selected files, the page-cache check before each
# measurement looks at a sample of about RESIDENT_SAMPLE of them: looking at
# each of a million files takes some 13 s.
RESIDENT_ALL_UP_TO=200000
RESIDENT_SAMPLE=20000

# median_table TITLES: prints the median, least and most time of each of
# $measures (from $work/times) and its peak RSS where there is one, titled
# by the associative array named TITLES, and sets the caller's med[NAME].
median_table() {
  local -n titles=$1
  local name rss
  printf '   %-28s %10s %10s %10s %14s\n' "median of $((rounds - warmup)) rounds" "median s" "min s" "max s" "peak RSS MB"
  for name in "${measures[@]}"; do
    med[$name]=$(median "$work/times/$name")
    rss=""
    [ ! -s "$work/rss/$name" ] || rss=$(awk -v k="$(maximum "$work/rss/$name")" 'BEGIN {printf "%.1f", k/1024}')
    printf '   %-28s %10.4f %10.4f %10.4f %14s\n' "${titles[$name]}" "${med[$name]}" \
      "$(minimum "$work/times/$name")" "$(maximum "$work/times/$name")" "$rss"
  done
}

# run_measure NAME: runs it once; leaves the time in $work/last.time and,
# for tessary, the peak RSS in KB in $work/last.rss. For sha1 the time is
# the largest selected file's size over one core's SHA-1 rate, measured now.
run_measure() {
  local tf=$work/last.time rf=$work/last.rss
  case $1 in
    brief) tess "$tf" "$rf" -path "$tree" -out_path "$work/out-brief" ;;
    detailed) tess "$tf" "$rf" -path "$tree" -out_path "$work/out-detailed" -brief=false ;;
    jobs9999) tess "$tf" "$rf" -path "$tree" -out_path "$work/out-jobs9999" -jobs 9999 ;;
    find) "$TOOL" timeit "$tf" find "$tree" -type f >/dev/null || die "find $tree failed" ;;
    cat)
      "$TOOL" timeit "$tf" xargs -0 -r -P"$NP" -n 64 cat <"$list" >/dev/null ||
        die "the parallel cat failed"
      ;;
    git)
      (cd "$work" && GIT_CEILING_DIRECTORIES=$(dirname "$work") "$TOOL" timeit "$tf" \
        xargs -0 -r -P"$NP" -n 64 git -c core.bigFileThreshold=8g hash-object \
        <"$list" >"$work/git.out") || die "the git hash-object pipeline failed"
      ;;
    readall)
      "$TOOL" timeit "$tf" "$TOOL" read --jobs "$NP" "$list" || die "reading the selected files by path failed"
      ;;
    sha1)
      local rate
      rate=$(sha1_rate) || die "could not read openssl speed's sha1 rate"
      awk -v l="$largest" -v r="$rate" 'BEGIN {printf "%.9f\n", l/r}' >"$tf"
      ;;
  esac
}

# cache_holds_selected: true when the page cache holds (almost) all of the
# selected files' bytes; leaves the percentage in $pct.
cache_holds_selected() {
  pct=$("$TOOL" resident --every "$resident_every" "$list" | awk '{printf "%.1f", ($2 > 0 ? 100 * $1 / $2 : 100)}')
  awk -v p="$pct" 'BEGIN {exit !(p >= 99.5)}'
}

# warm_tree: reads the tree as tessary does, untimed, and the selected files
# whole.
warm_tree() {
  "$TESS" -path "$tree" -out_path "$work/warm" >/dev/null 2>&1 || die "tessary -path $tree failed"
  xargs -0 -r -P"$NP" -n 64 cat <"$list" >/dev/null || die "reading the selected files failed"
}

ids_of_report() { { grep -oE '"[0-9a-f]{40}"' "$1" || true; } | tr -d '"' | sort -u; }

drop_caches() { sync && echo 3 >/proc/sys/vm/drop_caches; }

# resolve_tree small|large|build|million|PATH: makes the generated tree when
# needed and sets kind, tree, label, short and stampinfo.
resolve_tree() {
  local tree_arg=$1
  stampinfo=""
  case $tree_arg in
    small)
      kind=small
      local big=$((small_files / 60000))
      tree=$(make_tree small "small-n$small_files-b$big-s$seed" --files "$small_files" --big "$big")
      label="small ($small_files files, seed $seed)"
      ;;
    large)
      kind=large
      tree=$(make_tree large "large-x$large_scale-s$seed" --scale "$large_scale")
      label="large (scale $large_scale, seed $seed)"
      ;;
    build)
      kind=build
      tree=$(make_tree build "build-n$build_files-s$seed" --files "$build_files")
      label="build ($build_files files, seed $seed)"
      ;;
    million)
      kind=million
      tree=$(make_tree million "million-d$million_dirs-s$seed" --files "$((million_dirs * 1000))")
      label="million ($million_dirs directories of 1000 .so files, seed $seed)"
      ;;
    *)
      kind=path
      [ -d "$tree_arg" ] || die "--tree $tree_arg: not a directory"
      tree=$(cd "$tree_arg" && pwd -P)
      label="$tree"
      ;;
  esac
  short=$kind
  [ "$kind" != path ] || short=$tree
  [ "$kind" = path ] || stampinfo=$(sed -n 2p "$tree.stamp" | sed 's/^complete //')
}

# bench_tree small|large|build|million|PATH [cold]: the measurements of one
# tree, warm, or with the page cache dropped before each one.
bench_tree() {
  local kind label short tree stampinfo cold_run=0 warmup=1 resident_every=1
  resolve_tree "$1"
  if [ "${2:-}" = cold ]; then
    cold_run=1
    [ "$can_drop" -eq 0 ] || warmup=0
    short+=" cold"
  fi
  work=$BENCH_DIR/run/$(printf '%s' "$kind-$(basename "$tree")" | tr -c 'A-Za-z0-9._-' '_')
  [ $cold_run -eq 0 ] || work+=-cold
  rm -rf "$work"
  mkdir -p "$work/times" "$work/rss"
  list=$work/selected.list0

  echo
  if [ $cold_run -eq 0 ]; then
    echo "== tree $label: $tree"
  elif [ "$can_drop" -eq 1 ]; then
    echo "== tree $label, cold (page cache dropped before each measurement): $tree"
  else
    echo "== tree $label, cold asked for, but measured WARM (the page cache cannot be dropped): $tree"
  fi
  [ -z "$stampinfo" ] || echo "   made with: $stampinfo"

  # The selected list: the paths of a detailed report, checked against an
  # independent walk by the rules.
  "$TESS" -path "$tree" -out_path "$work/prep" -brief=false >/dev/null 2>"$work/prep.err" ||
    die "tessary -path $tree -brief=false failed: $(tail -5 "$work/prep.err")"
  local sel status=0
  sel=$("$TOOL" select "$work/prep/about_binary.json" "$tree" "$list" 2>"$work/select.err") || status=$?
  [ $status -eq 0 ] || [ $status -eq 3 ] || die "bench_tool select failed: $(cat "$work/select.err")"
  local nsel total largest
  read -r nsel total largest <<<"$sel"
  local nfiles
  nfiles=$(find "$tree" -type f | wc -l)
  if [ $status -eq 3 ]; then
    sed 's/^/   /' "$work/select.err"
    echo "   selection: DIFFERS from the rules; the baselines use the rules' list"
    failures+=("$label: tessary's selection differs from the rules")
  else
    [ ! -s "$work/select.err" ] || sed 's/^/   /' "$work/select.err"
    echo "   selection: tessary's detailed report agrees with an independent walk by the rules"
  fi
  echo "   $nfiles regular files; selected $nsel files, $(mb "$total") MB, largest $(mb "$largest") MB"
  if [ $cold_run -eq 0 ] && [ "$nsel" -gt "$RESIDENT_ALL_UP_TO" ]; then
    resident_every=$((nsel / RESIDENT_SAMPLE > 1 ? nsel / RESIDENT_SAMPLE : 1))
    echo "   the page-cache check before each measurement looks at one selected file in $resident_every" \
      "(a sample: looking at all $nsel takes seconds)"
  fi
  local measures=("${MEASURES[@]}")
  [ "$kind" != million ] || measures+=(readall)


  # The measurements are of a warm page cache, but this machine's cache can
  # lose files between measurements (other tenants, proactive reclaim): each
  # one after the warm-up round starts from a cache that holds the selected
  # files, read again when it does not.
  # A cold run drops the cache instead.
  local r k name n=${#measures[@]} pct rewarmed=0
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      name=${measures[(k + r - 1) % n]}
      if [ $cold_run -eq 1 ] && [ "$can_drop" -eq 1 ]; then
        drop_caches || die "could not drop the page cache"
      elif [ $r -gt 1 ] && [ $cold_run -eq 0 ] && ! cache_holds_selected; then
        echo "   round $r, before $name: the page cache holds $pct% of the selected bytes; reading the tree again" >&2
        warm_tree
        rewarmed=$((rewarmed + 1))
      fi
      run_measure "$name"
      if [ $r -gt $warmup ]; then
        cat "$work/last.time" >>"$work/times/$name"
        case $name in brief | detailed | jobs9999) tail -1 "$work/last.rss" >>"$work/rss/$name" ;; esac
      fi
    done
    echo "   round $r/$rounds done$([ $r -le $warmup ] && echo ' (warm-up)')" >&2
  done
  [ $rewarmed -eq 0 ] ||
    echo "   the page cache had lost part of the tree before $rewarmed measurement(s); it was read again first"

  # The table.
  declare -A med
  median_table TITLE
  local rate sha1_largest sha1_all
  sha1_largest=${med[sha1]}
  rate=$(awk -v l="$largest" -v t="$sha1_largest" 'BEGIN {printf "%.0f", (t > 0 ? l / t : 0)}')
  sha1_all=$(awk -v t="$total" -v r="$rate" -v n="$NP" 'BEGIN {printf "%.4f", t/(r*n)}')
  echo "   SHA-1 on one core: median $(awk -v r="$rate" 'BEGIN {printf "%.1f", r/1e6}') MB/s" \
    "(openssl speed, 16 KB blocks, once a round); all selected bytes spread over $NP cores ${sha1_all} s"

  echo "   ratios                        brief   detailed   target for this tree"
  # ratio_line LABEL BASELINE_SECONDS [LIMIT]: the ratio is a target when LIMIT is given.
  ratio_line() {
    local rb rd t=""
    rb=$(div "${med[brief]}" "$2")
    rd=$(div "${med[detailed]}" "$2")
    if [ $# -ge 3 ]; then
      target "$short: tessary / $1" "$rb" "$3"
      t="<= $3 $verdict"
    fi
    printf '   %-28s %7s %10s   %s\n' "tessary / $1" "$rb" "$rd" "$t"
  }
  local lim_find=() lim_cat=() lim_sha=()
  [ "$kind" != small ] || lim_find=(1.0)
  # The build and million trees' targets are for a warm page cache.
  [ "$kind" != build ] || [ "$cold_run" = 1 ] || lim_find=(1.3)
  [ "$kind" != path ] || lim_cat=(2.0)
  [ "$kind" != large ] || lim_sha=(1.25)
  ratio_line "find" "${med[find]}" "${lim_find[@]}"
  ratio_line "parallel cat" "${med[cat]}" "${lim_cat[@]}"
  ratio_line "SHA-1 of largest" "$sha1_largest" "${lim_sha[@]}"
  ratio_line "git pipeline" "${med[git]}" 0.25
  local lim_read=()
  [ "$cold_run" = 1 ] || lim_read=(1.0)
  [ "$kind" != million ] || ratio_line "read by path" "${med[readall]}" "${lim_read[@]}"
  if [ "$kind" = build ] || [ "$kind" = million ]; then
    local db t=""
    db=$(div "${med[detailed]}" "${med[brief]}")
    if [ "$cold_run" != 1 ]; then
      target "$short: tessary detailed / brief" "$db" 1.1
      t="<= 1.1 $verdict"
    fi
    printf '   %-28s %7s %10s   %s\n' "tessary detailed / brief" "$db" "" "$t"
  fi

  local rss_default rss_detailed rss_9999
  rss_default=$(awk -v k="$(maximum "$work/rss/brief")" 'BEGIN {printf "%.1f", k/1024}')
  rss_detailed=$(awk -v k="$(maximum "$work/rss/detailed")" 'BEGIN {printf "%.1f", k/1024}')
  rss_9999=$(awk -v k="$(maximum "$work/rss/jobs9999")" 'BEGIN {printf "%.1f", k/1024}')
  # A brief report drops repeated ids, so the brief run keeps the ids it
  # wrote: it may take 40 bytes for each beyond the 64 MB.
  local rv1 rv2 ids_brief brief_limit
  ids_brief=$(grep -c '^    "[0-9a-f]\{40\}"' "$work/out-brief/about_binary.json" || true)
  brief_limit=$(awk -v n="$ids_brief" 'BEGIN {printf "%.1f", 64 + n * 40 / 1048576}')
  target "$short: peak RSS MB, detailed" "$rss_detailed" 64
  rv1=$verdict
  target "$short: peak RSS MB, brief ($ids_brief ids)" "$rss_default" "$brief_limit"
  rv2=$verdict
  target "$short: peak RSS MB, -jobs 9999" "$rss_9999" "$brief_limit"
  echo "   peak RSS MB: detailed $rss_detailed (target <= 64) $rv1; brief $rss_default $rv2," \
    "-jobs 9999 $rss_9999 $verdict (target <= $brief_limit: 64 and 40 bytes for each of its $ids_brief ids)"

  # Fingerprints: every tessary report against the git pipeline.
  ids_of_report "$work/out-brief/about_binary.json" >"$work/ids.brief"
  ids_of_report "$work/out-jobs9999/about_binary.json" >"$work/ids.jobs9999"
  { grep -oE '"hashcode": *"[0-9a-f]{40}"' "$work/out-detailed/about_binary.json" || true; } |
    { grep -oE '[0-9a-f]{40}' || true; } | sort -u >"$work/ids.detailed"
  sort -u "$work/git.out" >"$work/ids.git"
  local agree=1 which
  for which in brief detailed jobs9999; do
    cmp -s "$work/ids.$which" "$work/ids.git" || agree=0
  done
  if [ $agree -eq 1 ]; then
    echo "   ids: brief $(wc -l <"$work/ids.brief") unique = git pipeline $(wc -l <"$work/ids.git") unique" \
      "(detailed and -jobs 9999 too): AGREE"
  else
    echo "   ids: brief $(wc -l <"$work/ids.brief"), detailed $(wc -l <"$work/ids.detailed")," \
      "-jobs 9999 $(wc -l <"$work/ids.jobs9999"), git pipeline $(wc -l <"$work/ids.git") unique: DISAGREE"
    comm -23 "$work/ids.brief" "$work/ids.git" | head -5 | sed 's/^/     only tessary: /'
    comm -13 "$work/ids.brief" "$work/ids.git" | head -5 | sed 's/^/     only git:     /'
    failures+=("$label: tessary's ids DISAGREE with git's")
  fi
}

# ------------------------------------------------------------------ slow storage

# The measurements through slowfs, in the order of round 1 (shifted by one
# each round, as above).
SLOW_MEASURES=(tess r15 r64 r256 r1024 walk)
REPLAYS=(r15 r64 r256 r1024)
declare -A SLOW_TITLE=(
  [tess]="tessary (brief)"
  [r15]="replay, 15 in flight"
  [r64]="replay, 64 in flight"
  [r256]="replay, 256 in flight"
  [r1024]="replay, 1024 in flight"
  [walk]="walk only, 15 threads"
)
MNT=$BENCH_DIR/mnt
slowfs_pid=""
# A run whose mean delay is more than this many per cent over the target
# measured slowfs more than the program it served (a busy host wakes its
# threads late): its figures are marked, and their ratios not to be quoted.
SLOW_TOLERANCE_PCT=25
inaccurate=()  # lines for the closing summary

# mount_slowfs US SOURCE LOG: mounts slowfs over SOURCE at $MNT, in the
# background; returns once the mount is there.
mount_slowfs() {
  mkdir -p "$MNT"
  ! mountpoint -q "$MNT" || fusermount3 -u "$MNT" || die "$MNT: something is mounted there"
  "$SLOWFS" --latency-us "$1" "$2" "$MNT" 2>"$3" &
  slowfs_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do
    mountpoint -q "$MNT" && return 0
    kill -0 "$slowfs_pid" 2>/dev/null || break
    sleep 0.05
  done
  die "slowfs did not mount $2 at $MNT: $(tail -3 "$3")"
}

# unmount_slowfs: unmounts it and waits for the daemon, which then writes
# its request counts to its log.
unmount_slowfs() {
  [ -n "$slowfs_pid" ] || return 0
  local i
  for ((i = 0; i < 50; i++)); do
    fusermount3 -u "$MNT" 2>/dev/null && break
    sleep 0.1  # busy: a process of the run is still closing its files
  done
  if [ $i -eq 50 ]; then
    fusermount3 -u -z "$MNT" || true
    die "could not unmount $MNT: something still holds it (unmounted lazily)"
  fi
  wait "$slowfs_pid" || die "slowfs failed: $(tail -3 "$work/slowfs.log")"
  slowfs_pid=""
}

# On any exit, the mount goes (lazily, if something still holds it).
cleanup_slowfs() {
  if [ -n "$slowfs_pid" ]; then
    fusermount3 -u "$MNT" 2>/dev/null || fusermount3 -u -z "$MNT" 2>/dev/null || true
    wait "$slowfs_pid" 2>/dev/null || true
  fi
}
trap cleanup_slowfs EXIT
trap 'exit 130' INT TERM

# run_slow NAME: one measurement on a fresh mount; the time in
# $work/last.time, slowfs's counts in $work/slowfs.log.
run_slow() {
  local tf=$work/last.time
  mount_slowfs "$us" "$tree" "$work/slowfs.log"
  [ "$can_drop" -eq 0 ] || drop_caches || die "could not drop the page cache"
  case $1 in
    tess) tess "$tf" "$work/last.rss" -path "$MNT" -out_path "$work/out-tess" ;;
    walk) "$TOOL" timeit "$tf" "$TOOL" replay --jobs 15 --walk-only "$work/plan" "$MNT" || die "the walk failed" ;;
    r*) "$TOOL" timeit "$tf" "$TOOL" replay --jobs "${1#r}" "$work/plan" "$MNT" || die "the replay at ${1#r} failed" ;;
  esac
  unmount_slowfs
}

# requests_of LOG: slowfs's closing line, shortened to the counts that matter.
requests_of() {
  sed -n 's/^slowfs: requests //p' "$1" | tail -1 | tr ' ' '\n' | awk -F= '
    {v[$1] = $2}
    END {
      total = 0
      for (k in v) if (k != "read_bytes" && k != "max_in_flight" && k != "parallel_dirops" && k != "forget") total += v[k]
      printf "%d requests: lookup %d, opendir %d, readdir %d, open %d, read %d (%.1f MB), release %d, other %d; at most %d in flight",
        total, v["lookup"], v["opendir"], v["readdir"], v["open"], v["read"], v["read_bytes"] / 1048576, v["release"],
        total - v["lookup"] - v["opendir"] - v["readdir"] - v["open"] - v["read"] - v["release"], v["max_in_flight"]
    }'
}

# delays_of LOG: from slowfs's closing line on its delays, "MEAN_US P99_US COUNT".
delays_of() {
  sed -n 's/^slowfs: delays //p' "$1" | tail -1 | tr ' ' '\n' | awk -F= '
    {v[$1] = $2}
    END {
      if (v["count"] == "") exit 1
      print v["mean_us"], v["p99_us"], v["count"]
    }'
}

# bench_slow small|large|build|million|PATH US: tessary through slowfs at US
# microseconds a request, against replays of the requests it needs.
bench_slow() {
  local kind label short tree stampinfo us=$2 warmup=1
  resolve_tree "$1"
  [ "$can_drop" -eq 0 ] || warmup=0
  work=$BENCH_DIR/run/$(printf '%s' "slow$us-$kind-$(basename "$tree")" | tr -c 'A-Za-z0-9._-' '_')
  rm -rf "$work"
  mkdir -p "$work/times" "$work/requests" "$work/rss" "$work/delays"

  echo
  echo "== slow storage: tree $label through slowfs, $us us per request: $tree"
  [ -z "$stampinfo" ] || echo "   made with: $stampinfo"
  if [ "$can_drop" -eq 1 ]; then
    echo "   each measurement: a fresh mount, the page cache dropped"
  else
    echo "   each measurement: a fresh mount (nothing of it cached), the source tree WARM in the page cache"
  fi

  # The requests, planned on the tree itself; and the ids tessary finds there,
  # to check what it finds through the mount.
  local counts dirs probed psel white bytes
  counts=$("$TOOL" plan "$tree" "$work/plan") || die "bench_tool plan $tree failed"
  read -r dirs probed psel white bytes <<<"$counts"
  echo "   plan: list $dirs directories, open $((probed + psel + white)) files, probe $((probed + psel))," \
    "read $((psel + white)) whole ($(mb "$bytes") MB)"
  "$TESS" -path "$tree" -out_path "$work/ref" >/dev/null 2>"$work/ref.err" ||
    die "tessary -path $tree failed: $(tail -5 "$work/ref.err")"
  ids_of_report "$work/ref/about_binary.json" >"$work/ids.ref"

  local r k name n=${#SLOW_MEASURES[@]}
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      name=${SLOW_MEASURES[(k + r - 1) % n]}
      run_slow "$name"
      cp "$work/slowfs.log" "$work/requests/$name"
      if [ $r -gt $warmup ]; then
        cat "$work/last.time" >>"$work/times/$name"
        delays_of "$work/slowfs.log" >>"$work/delays/$name" || die "slowfs did not say how long its delays took"
        [ "$name" != tess ] || tail -1 "$work/last.rss" >>"$work/rss/$name"
      fi
    done
    echo "   round $r/$rounds done$([ $r -le $warmup ] && echo ' (warm-up)')" >&2
  done

  # Beside each figure, how long slowfs's delays took in the run with the
  # largest mean: a row with a run over the tolerance is INACCURATE.
  local limit nbad dmean dp99 dcount mark
  limit=$(awk -v t="$us" -v p="$SLOW_TOLERANCE_PCT" 'BEGIN {printf "%.0f", t * (1 + p / 100)}')
  if [ "$us" -gt 0 ]; then
    echo "   slowfs's delays, beside each figure: the mean and 99th percentile of its counted run with the largest" \
      "mean, and the requests it delayed; a run whose mean is over $limit us ($us + $SLOW_TOLERANCE_PCT %) is" \
      "INACCURATE (its time is as much slowfs's as that of what it served), and its ratios are not to be quoted"
  else
    echo "   slowfs's delays, beside each figure (0 us asked for: what the sleep itself costs, nothing to overshoot)"
  fi
  declare -A med bad
  printf '   %-28s %10s %10s %10s   %s\n' "median of $((rounds - warmup)) rounds" "median s" "min s" "max s" \
    "slowfs delay (worst run)"
  for name in "${SLOW_MEASURES[@]}"; do
    med[$name]=$(median "$work/times/$name")
    read -r dmean dp99 dcount < <(sort -g -k1,1 "$work/delays/$name" | tail -1)
    nbad=$(awk -v l="$limit" '$1 > l {n++} END {print n + 0}' "$work/delays/$name")
    [ "$us" -gt 0 ] || nbad=0
    mark=""
    if [ "$nbad" -gt 0 ]; then
      bad[$name]=1
      mark="  INACCURATE ($nbad of $((rounds - warmup)) runs)"
    fi
    printf '   %-28s %10.4f %10.4f %10.4f   mean %7.1f us, p99 %7.1f us, %s requests%s\n' "${SLOW_TITLE[$name]}" \
      "${med[$name]}" "$(minimum "$work/times/$name")" "$(maximum "$work/times/$name")" \
      "$dmean" "$dp99" "$dcount" "$mark"
  done
  # unquotable NAME...: the mark for a ratio of these rows, empty when all
  # of them were accurate.
  unquotable() {
    local n
    for n in "$@"; do
      if [ -n "${bad[$n]:-}" ]; then
        printf '  INACCURATE: not to be quoted'
        return
      fi
    done
  }
  echo "   requests slowfs answered, in the last round:"
  for name in "${SLOW_MEASURES[@]}"; do
    printf '     %-26s %s\n' "${SLOW_TITLE[$name]}" "$(requests_of "$work/requests/$name")"
  done

  local best=r15 ratio
  for name in "${REPLAYS[@]}"; do
    le "${med[$best]}" "${med[$name]}" || best=$name
  done
  ratio=$(div "${med[tess]}" "${med[$best]}")
  target "$short at $us us: tessary / best replay" "$ratio" 1.2
  local off rows=()
  off=$(unquotable tess "$best")
  [ -z "$off" ] || targets[${#targets[@]} - 1]+="  INACCURATE (slowfs overshot its delay)"
  for name in "${SLOW_MEASURES[@]}"; do
    [ -z "${bad[$name]:-}" ] || rows+=("${SLOW_TITLE[$name]}")
  done
  if [ ${#rows[@]} -gt 0 ]; then
    local joined
    printf -v joined '%s; ' "${rows[@]}"
    inaccurate+=("$label at $us us: ${joined%; }")
  fi
  echo "   ratios"
  printf '   %-44s %7s   <= 1.2 %s%s\n' "tessary / best replay (${SLOW_TITLE[$best]#replay, })" "$ratio" "$verdict" "$off"
  for name in "${REPLAYS[@]}"; do
    printf '   %-44s %7s%s\n' "tessary / ${SLOW_TITLE[$name]}" "$(div "${med[tess]}" "${med[$name]}")" \
      "$(unquotable tess "$name")"
  done
  printf '   %-44s %7s%s\n' "tessary / walk only" "$(div "${med[tess]}" "${med[walk]}")" "$(unquotable tess walk)"
  printf '   %-44s %7s%s\n' "replay at 15 / replay at 1024 in flight" "$(div "${med[r15]}" "${med[r1024]}")" \
    "$(unquotable r15 r1024)"
  echo "   peak RSS MB of tessary: $(awk -v k="$(maximum "$work/rss/tess")" 'BEGIN {printf "%.1f", k/1024}')"

  ids_of_report "$work/out-tess/about_binary.json" >"$work/ids.tess"
  if cmp -s "$work/ids.tess" "$work/ids.ref"; then
    echo "   ids: $(wc -l <"$work/ids.tess") unique through slowfs = tessary on the tree itself: AGREE"
  else
    echo "   ids: $(wc -l <"$work/ids.tess") unique through slowfs, $(wc -l <"$work/ids.ref") on the tree itself: DISAGREE"
    failures+=("$label at $us us: tessary's ids through slowfs DISAGREE with those on the tree")
  fi
}

# ------------------------------------------------------------------ linearity

bench_linear() {
  local n_hi=$small_files n_lo=$((small_files / 10))
  local lo hi
  lo=$(make_tree small "small-n$n_lo-b0-s$seed" --files "$n_lo" --big 0)
  hi=$(make_tree small "small-n$n_hi-b0-s$seed" --files "$n_hi" --big 0)
  work=$BENCH_DIR/run/linear
  rm -rf "$work"
  mkdir -p "$work/times"
  echo
  echo "== linearity: tessary (brief) on the small tree at $n_lo and at $n_hi files (no 100-300 MB files)"
  echo "   $lo: $(sed -n 2p "$lo.stamp" | sed 's/^complete //')"
  echo "   $hi: $(sed -n 2p "$hi.stamp" | sed 's/^complete //')"
  local r which tree
  for ((r = 1; r <= rounds; r++)); do
    for which in lo hi; do
      [ $which = lo ] && tree=$lo || tree=$hi
      tess "$work/last.time" "$work/last.rss" -path "$tree" -out_path "$work/out-$which"
      [ $r -eq 1 ] || cat "$work/last.time" >>"$work/times/tess-$which"
      "$TOOL" timeit "$work/last.time" find "$tree" -type f >/dev/null || die "find $tree failed"
      [ $r -eq 1 ] || cat "$work/last.time" >>"$work/times/find-$which"
    done
    echo "   round $r/$rounds done$([ $r -eq 1 ] && echo ' (warm-up)')" >&2
  done
  local tl th fl fh ratio
  tl=$(median "$work/times/tess-lo")
  th=$(median "$work/times/tess-hi")
  fl=$(median "$work/times/find-lo")
  fh=$(median "$work/times/find-hi")
  printf '   %-28s %12s %12s %8s\n' "median of $((rounds - 1)) rounds" "$n_lo files" "$n_hi files" "ratio"
  ratio=$(div "$th" "$tl")
  printf '   %-28s %12.4f %12.4f %8s\n' "tessary (brief)" "$tl" "$th" "$ratio"
  printf '   %-28s %12.4f %12.4f %8s\n' "find TREE -type f" "$fl" "$fh" "$(div "$fh" "$fl")"
  target "linearity: tessary at 10x the files / at 1x" "$ratio" 10
  echo "   10x the files took ${ratio}x the time (target <= 10): $verdict"
}

# ------------------------------------------------------------------ rescans

CACHE_MEASURES=(rescan full fd findstat changed)
declare -A CACHE_TITLE=(
  [rescan]="tessary rescan (cache)"
  [full]="tessary full scan"
  [fd]="fd -u -t f"
  [findstat]="find -printf with status"
  [changed]="rescan, 1 % changed"
)

# touch_changed ROUND: gives the files of $work/changed.list a new change
# time (their modification time set to one of ROUND), so that the next
# rescan examines them again; their inodes are written out before the
# rescan is timed, which would otherwise time the writeback of the touches.
touch_changed() {
  xargs -0 -r touch -m -d "@$((1500000000 + $1))" <"$work/changed.list"
  sync
}

# run_cache NAME ROOT ROUND: one measurement of the rescans on ROOT (the tree
# or its mount); the time in $work/last.time.
run_cache() {
  local tf=$work/last.time rf=$work/last.rss root=$2
  case $1 in
    rescan) tess "$tf" "$rf" -path "$root" -out_path "$work/out-rescan" -cache "$work/cache/c" ;;
    full) tess "$tf" "$rf" -path "$root" -out_path "$work/out-full" ;;
    fd) "$TOOL" timeit "$tf" fdfind -u -t f . "$root" >/dev/null || die "fdfind failed" ;;
    findstat)
      "$TOOL" timeit "$tf" find "$root" -type f -printf '%i %s %T@ %C@ %p\n' >/dev/null ||
        die "find -printf failed"
      ;;
    changed)
      touch_changed "$3"
      # Through slowfs, once the kernel's attributes of them have expired.
      [ "$root" = "$tree" ] || sleep 4
      tess "$tf" "$rf" -path "$root" -out_path "$work/out-changed" -cache "$work/cache/c"
      ;;
  esac
  # Every rescan writes the report the full scan writes.
  case $1 in
    rescan | changed)
      [ ! -s "$work/ref/about_binary.json" ] || cmp -s "$work/out-$1/about_binary.json" "$work/ref/about_binary.json" ||
        cache_differs+=("$1")
      ;;
  esac
}

# slowfs_interval [FILE]: has slowfs print its counts of what it answered
# since the last call and start anew (SIGUSR1), and appends its delays
# ("MEAN_US P99_US COUNT") to FILE when given.
slowfs_interval() {
  local before i
  before=$(grep -c '^slowfs: delays ' "$work/slowfs.log" || true)
  kill -USR1 "$slowfs_pid"
  for ((i = 0; i < 100; i++)); do
    [ "$(grep -c '^slowfs: delays ' "$work/slowfs.log" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  [ $i -lt 100 ] || die "slowfs did not print its counts at SIGUSR1"
  [ $# -eq 0 ] || delays_of "$work/slowfs.log" >>"$1" || die "slowfs did not say how long its delays took"
}

# slowfs_settle: waits until slowfs has answered nothing for a while. Dropping
# the page cache has the kernel forget every inode of the mount, and the
# FORGETs that slowfs then takes (tens of thousands of them, one wake-up
# each) would be timed with the next measurement.
slowfs_settle() {
  local i
  for ((i = 0; i < 120; i++)); do
    sleep 0.25
    slowfs_interval
    sed -n 's/^slowfs: requests //p' "$work/slowfs.log" | tail -1 | tr ' ' '\n' |
      awk -F= '$1 != "read_bytes" && $1 != "max_in_flight" && $1 != "parallel_dirops" && $2 != 0 {busy = 1}
               END {exit busy}' && return 0
  done
  die "slowfs did not settle after the page cache was dropped"
}

# bench_cache small|large|build|million|PATH [cold|US]: rescans of one
# tree, warm, cold, or through slowfs at US microseconds a request.
bench_cache() {
  local kind label short tree stampinfo how=${2:-warm} warmup=1 root
  resolve_tree "$1"
  work=$BENCH_DIR/run/$(printf '%s' "cache-$how-$kind-$(basename "$tree")" | tr -c 'A-Za-z0-9._-' '_')
  rm -rf "$work"
  mkdir -p "$work/times" "$work/rss" "$work/cache" "$work/delays"
  chmod 700 "$work/cache"
  cache_differs=()
  root=$tree
  echo
  case $how in
    warm) echo "== rescans of tree $label: $tree" ;;
    cold)
      [ "$can_drop" -eq 0 ] || warmup=0
      echo "== rescans of tree $label, cold$([ "$can_drop" -eq 1 ] || echo ' asked for, but measured WARM (the page cache cannot be dropped)'): $tree"
      short+=" cold"
      ;;
    *)
      [ "$can_drop" -eq 0 ] || warmup=0
      us=$how
      echo "== rescans of tree $label through slowfs, $us us per request, one mount throughout: $tree"
      short+=" at $us us"
      mount_slowfs "$us" "$tree" "$work/slowfs.log"
      root=$MNT
      ;;
  esac
  [ -z "$stampinfo" ] || echo "   made with: $stampinfo"
  # The 1 % of the files that change, every hundredth in list order: their
  # modification times, in a generated tree only; a tree of the system's
  # is not touched.
  local measures=("${CACHE_MEASURES[@]}")
  if [ "$kind" = path ]; then
    measures=(rescan full fd findstat)
    echo "   (an existing tree is not changed: no rescan after 1 % changed)"
  fi
  if [ "$root" != "$tree" ]; then
    # One status query at a time, find takes minutes through slowfs, and no
    # target compares with it there.
    local m kept=()
    for m in "${measures[@]}"; do [ "$m" = findstat ] || kept+=("$m"); done
    measures=("${kept[@]}")
    echo "   (find -printf is not run through slowfs: one request at a time, it takes minutes there)"
  fi
  if [ "$kind" != path ]; then
    find "$tree" -type f -print0 | awk -v RS='\0' -v ORS='\0' 'NR % 100 == 0' >"$work/changed.list"
    # The report every rescan is to write, made after the files that change
    # have their last times: that of the last round.
    touch_changed "$rounds"
  fi
  # Records are kept for files whose times are 3 s older than the scan.
  sleep 4
  "$TESS" -path "$root" -out_path "$work/ref" >/dev/null 2>"$work/ref.err" ||
    die "tessary -path $root failed: $(tail -5 "$work/ref.err")"
  "$TESS" -path "$root" -out_path "$work/fill" -cache "$work/cache/c" >/dev/null 2>"$work/fill.err" ||
    die "tessary -path $root -cache failed: $(tail -5 "$work/fill.err")"
  local cache_bytes nfiles
  cache_bytes=$(stat -c %s "$work/cache/c")
  nfiles=$(find "$tree" -type f | wc -l)
  echo "   $nfiles regular files; the cache: $(mb "$cache_bytes") MB, $(awk -v b="$cache_bytes" -v n="$nfiles" 'BEGIN {printf "%.1f", (n ? b / n : 0)}') bytes per file"
  local r k name n=${#measures[@]}
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      name=${measures[(k + r - 1) % n]}
      # A rescan after the changes comes back to an unchanged tree only
      # once the cache has them again.
      [ "$how" = warm ] || [ "$can_drop" -eq 0 ] || drop_caches || die "could not drop the page cache"
      [ "$root" = "$tree" ] || slowfs_settle
      run_cache "$name" "$root" "$r"
      if [ $r -gt $warmup ]; then
        cat "$work/last.time" >>"$work/times/$name"
        case $name in rescan | full | changed) tail -1 "$work/last.rss" >>"$work/rss/$name" ;; esac
        [ "$root" = "$tree" ] || slowfs_interval "$work/delays/$name"
      fi
      # The changed files settle before the next unchanged rescan, which
      # records them again.
      [ "$name" != changed ] || { sleep 4; "$TESS" -path "$root" -out_path "$work/fill" -cache "$work/cache/c" >/dev/null 2>&1; }
    done
    echo "   round $r/$rounds done$([ $r -le $warmup ] && echo ' (warm-up)')" >&2
  done
  [ "$root" = "$tree" ] || unmount_slowfs

  declare -A med bad
  median_table CACHE_TITLE
  # Through slowfs, how long its delays took in each row's counted run with
  # the largest mean, as for the slow-storage measurements: a row with a run
  # over the tolerance is INACCURATE, and so is every ratio with it.
  local off=""
  if [ "$root" != "$tree" ]; then
    local limit nbad dmean dp99 dcount
    limit=$(awk -v t="$us" -v p="$SLOW_TOLERANCE_PCT" 'BEGIN {printf "%.0f", t * (1 + p / 100)}')
    echo "   slowfs's delays: the mean and 99th percentile of each row's counted run with the largest mean;" \
      "a run whose mean is over $limit us ($us + $SLOW_TOLERANCE_PCT %) is INACCURATE"
    for name in "${measures[@]}"; do
      read -r dmean dp99 dcount < <(sort -g -k1,1 "$work/delays/$name" | tail -1)
      nbad=$(awk -v l="$limit" '$1 > l {n++} END {print n + 0}' "$work/delays/$name")
      [ "$us" -gt 0 ] || nbad=0
      printf '   %-28s mean %7.1f us, p99 %7.1f us, %s requests%s\n' "${CACHE_TITLE[$name]}" "$dmean" "$dp99" \
        "$dcount" "$([ "$nbad" -eq 0 ] || echo "  INACCURATE ($nbad of $((rounds - warmup)) runs)")"
      [ "$nbad" -eq 0 ] || bad[$name]=1
    done
    if [ -n "${bad[rescan]:-}" ] || [ -n "${bad[full]:-}" ]; then
      off="  INACCURATE: not to be quoted"
      inaccurate+=("rescans of $label at $us us")
    fi
  fi
  echo "   ratios"
  local ratio extra
  ratio=$(div "${med[rescan]}" "${med[fd]}")
  if [ "$how" = warm ]; then
    target "$short: rescan / fd -u -t f" "$ratio" 1.3
    printf '   %-44s %7s   <= 1.3 %s\n' "rescan / fd -u -t f" "$ratio" "$verdict"
  else
    printf '   %-44s %7s\n' "rescan / fd -u -t f" "$ratio"
  fi
  [ -z "${med[findstat]:-}" ] ||
    printf '   %-44s %7s\n' "rescan / find -printf with status" "$(div "${med[rescan]}" "${med[findstat]}")"
  ratio=$(div "${med[rescan]}" "${med[full]}")
  case $how in
    warm) printf '   %-44s %7s\n' "rescan / full scan" "$ratio" ;;
    cold)
      target "$short: rescan / full scan" "$ratio" 0.3
      printf '   %-44s %7s   <= 0.3 %s\n' "rescan / full scan" "$ratio" "$verdict"
      ;;
    *)
      target "$short: rescan / full scan" "$ratio" 0.25
      [ -z "$off" ] || targets[${#targets[@]} - 1]+="  INACCURATE (slowfs overshot its delay)"
      printf '   %-44s %7s   <= 0.25 %s%s\n' "rescan / full scan" "$ratio" "$verdict" "$off"
      ;;
  esac
  # What 1 % changed costs over the unchanged rescan, in full scans.
  if [ -n "${med[changed]:-}" ]; then
    extra=$(awk -v c="${med[changed]}" -v r="${med[rescan]}" -v f="${med[full]}" 'BEGIN {if (f == 0) print "inf"; else printf "%.3f", (c - r) / f}')
    printf '   %-44s %7s   (about 0.01 expected)\n' "(1 % changed - rescan) / full scan" "$extra"
  fi
  if [ ${#cache_differs[@]} -eq 0 ]; then
    echo "   reports: every rescan's report = the full scan's, byte for byte: AGREE"
  else
    echo "   reports: DIFFER from the full scan's in ${#cache_differs[@]} rescan(s): ${cache_differs[*]}"
    failures+=("$label ($how): a rescan's report DIFFERS from the full scan's")
  fi
}

# ------------------------------------------------------------------ digests

DIGESTS_MEASURES=(plain digests md5 rescan_digests rescan_plain)
declare -A DIGESTS_TITLE=(
  [plain]="tessary -brief=false"
  [digests]="tessary -brief=false -digests"
  [md5]="md5sum of the largest file"
  [rescan_digests]="-digests rescan (cache)"
  [rescan_plain]="rescan (cache) without"
)

# bench_digests small|large|build|million|PATH: -digests beside the scan
# without it and md5sum of the tree's largest file, warm.
bench_digests() {
  local kind label short tree stampinfo warmup=1
  resolve_tree "$1"
  work=$BENCH_DIR/run/$(printf '%s' "digests-$kind-$(basename "$tree")" | tr -c 'A-Za-z0-9._-' '_')
  rm -rf "$work"
  mkdir -p "$work/times" "$work/rss" "$work/cache"
  chmod 700 "$work/cache"
  echo
  echo "== -digests on tree $label: $tree"
  [ -z "$stampinfo" ] || echo "   made with: $stampinfo"
  local largest
  largest=$(find "$tree" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  echo "   largest file: $largest ($(mb "$(stat -c %s "$largest")") MB)"
  # Records are kept for files whose times are 3 s older than the scan.
  sleep 4
  "$TESS" -path "$tree" -out_path "$work/fill" -brief=false -digests -cache "$work/cache/c" \
    >/dev/null 2>"$work/fill.err" ||
    die "tessary -digests -cache failed: $(tail -5 "$work/fill.err")"
  local measures=("${DIGESTS_MEASURES[@]}") r k name n=${#DIGESTS_MEASURES[@]}
  local tf=$work/last.time rf=$work/last.rss
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < n; k++)); do
      name=${measures[(k + r - 1) % n]}
      case $name in
        plain) tess "$tf" "$rf" -path "$tree" -out_path "$work/out-plain" -brief=false ;;
        digests)
          tess "$tf" "$rf" -path "$tree" -out_path "$work/out-digests" -brief=false -digests
          ;;
        md5) "$TOOL" timeit "$tf" md5sum "$largest" >"$work/md5.out" || die "md5sum failed" ;;
        rescan_digests)
          tess "$tf" "$rf" -path "$tree" -out_path "$work/out-rescan" -brief=false -digests \
            -cache "$work/cache/c"
          ;;
        rescan_plain)
          tess "$tf" "$rf" -path "$tree" -out_path "$work/out-rescan-plain" -brief=false \
            -cache "$work/cache/c"
          ;;
      esac
      if [ $r -gt $warmup ]; then
        cat "$tf" >>"$work/times/$name"
        [ "$name" = md5 ] || tail -1 "$rf" >>"$work/rss/$name"
      fi
    done
    echo "   round $r/$rounds done$([ $r -le $warmup ] && echo ' (warm-up)')" >&2
  done
  declare -A med
  median_table DIGESTS_TITLE
  echo "   ratios"
  local ratio base
  if [ "$kind" = large ]; then
    base=$(awk -v a="${med[plain]}" -v b="${med[md5]}" 'BEGIN {print (a > b ? a : b)}')
    ratio=$(div "${med[digests]}" "$base")
    target "$short: -digests / max(scan, md5sum of largest)" "$ratio" 1.3
    printf '   %-44s %7s   <= 1.3 %s\n' "-digests / max(scan, md5sum of largest)" "$ratio" \
      "$verdict"
    printf '   %-44s %7s\n' "-digests / scan" "$(div "${med[digests]}" "${med[plain]}")"
  else
    ratio=$(div "${med[digests]}" "${med[plain]}")
    target "$short: -digests / scan" "$ratio" 1.1
    printf '   %-44s %7s   <= 1.1 %s\n' "-digests / scan" "$ratio" "$verdict"
  fi
  printf '   %-44s %7s\n' "-digests / md5sum of largest" "$(div "${med[digests]}" "${med[md5]}")"
  printf '   %-44s %7s\n' "-digests rescan / rescan without" \
    "$(div "${med[rescan_digests]}" "${med[rescan_plain]}")"
  # The same ids as the scan without; the largest file's MD5 is md5sum's;
  # the rescan's report is the scan's.
  if [ "$(grep -o '"hashcode": "[0-9a-f]*"' "$work/out-digests/about_binary.json")" != \
       "$(grep -o '"hashcode": "[0-9a-f]*"' "$work/out-plain/about_binary.json")" ]; then
    failures+=("$label: the -digests report's ids DIFFER from the scan's")
  fi
  local md5
  md5=$(cut -d' ' -f1 "$work/md5.out")
  if grep -q "\"md5\": \"$md5\"" "$work/out-digests/about_binary.json" ||
     ! grep -q "\"size\": $(stat -c %s "$largest")\$" "$work/out-digests/about_binary.json"; then
    echo "   md5 of the largest file: as md5sum gives it (or the file is not selected)"
  else
    failures+=("$label: the largest file's md5 DIFFERS from md5sum's")
  fi
  cmp -s "$work/out-rescan/about_binary.json" "$work/out-digests/about_binary.json" ||
    failures+=("$label: the -digests rescan's report DIFFERS from the scan's")
}

# ------------------------------------------------------------------ main

# The scans, or with --cache the rescans, of each tree: warm, cold and
# through slowfs, as asked.
bench_one=bench_tree bench_slowfs=bench_slow
[ "$cache_mode" -eq 0 ] || bench_one=bench_cache bench_slowfs=bench_cache
[ "$digests_mode" -eq 0 ] || bench_one=bench_digests
if [ "$warm" -eq 1 ]; then
  for tree_arg in "${trees[@]}"; do "$bench_one" "$tree_arg"; done
fi
if [ "$cold" -eq 1 ]; then
  for tree_arg in "${trees[@]}"; do "$bench_one" "$tree_arg" cold; done
fi
for us in "${slow_us[@]}"; do
  for tree_arg in "${trees[@]}"; do "$bench_slowfs" "$tree_arg" "$us"; done
done
[ "$linear" -eq 0 ] || bench_linear

echo
echo "== targets (medians; the machine is shared, so read them as ratios of this run only)"
printf '%s\n' "${targets[@]}"
if [ ${#inaccurate[@]} -gt 0 ]; then
  echo "INACCURATE slow-storage runs (slowfs's mean delay over the target by more than $SLOW_TOLERANCE_PCT %:" \
    "the figures are the emulator's as much as tessary's; do not quote their ratios):"
  printf '  %s\n' "${inaccurate[@]}"
fi
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "all fingerprints and selections AGREE"
