#!/usr/bin/env bash
# Measures tessary-report packages on this machine's /usr against reading
# the report alone and against debsums -c, run in the same invocation.
#
#   bench/packages.sh [--rounds R]
#
#   --rounds R   rounds (default 5); round 1 warms the page cache and is not
#                counted, so R must be at least 2
#
# One scan of /usr with -digests makes the report. Each round then times:
# report_read (simdjson alone, touching each entry's path and id) and
# tessary-report check --allow /dev/null (tessary-report's own reading of
# the report and a line a binary: the baseline the answers are held
# against), the three answers (packages, --unowned and --changed, --under
# /usr), and debsums -c on the packages that own a binary of the report,
# which reads every file of theirs to give the changed ones. The targets:
# the three answers within 0.5 s of the baseline's time, and at least 20
# times as fast as debsums -c. Run it as root, so that debsums can read
# every file, after ./build.sh build. It measures build/tessary and
# build/tessary-report (or $TESSARY and $TESSARY_REPORT) and works under
# $BENCH_DIR (default /tmp/tessary-bench). Exits 1 when --changed and
# debsums -c disagree on the binaries of the report.
set -euo pipefail
export LC_ALL=C

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BENCH_DIR=${BENCH_DIR:-/tmp/tessary-bench}
BIN=${TESSARY:-$REPO/build/tessary}
REPORT_BIN=${TESSARY_REPORT:-$REPO/build/tessary-report}
rounds=5
# shellcheck source=bench/lib.sh
source "$REPO/bench/lib.sh"

while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=${2:?--rounds needs a value}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
{ [[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 2 ]; } ||
  die "--rounds must be a whole number of at least 2"
for bin in "$BIN" "$REPORT_BIN"; do
  [ -x "$bin" ] || die "no $bin: run ./build.sh build first (or set TESSARY and TESSARY_REPORT)"
done
[ -f /var/lib/dpkg/status ] || die "this machine has no dpkg database"
need_commands /usr/bin/time:time g++:g++ debsums:debsums

mkdir -p "$BENCH_DIR/tools"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd -P)
build_tool bench_tool
build_tool report_read -lsimdjson
TOOL=$BENCH_DIR/tools/bench_tool
TS=$BENCH_DIR/tessary TR=$BENCH_DIR/tessary-report
under_test "$BIN" "$TS"
under_test "$REPORT_BIN" "$TR"

work=$BENCH_DIR/packages-run
rm -rf "$work" && mkdir -p "$work/times"
"$TS" -path /usr -brief=false -digests -out_path "$work/scan" >"$work/scan.log" 2>&1 ||
  die "the scan of /usr: $(tail -n 3 "$work/scan.log")"
report=$work/scan/about_binary.json
"$TR" packages --under /usr "$report" >"$work/owners" ||
  die "tessary-report packages exited with $?"
# debsums takes names; it checks every installed architecture of each.
cut -f2 "$work/owners" | tr , '\n' | grep -vx -- - | sort -u >"$work/owning"
mapfile -t owning <"$work/owning"
binaries=$(wc -l <"$work/owners")
files=$(dpkg-query -L "${owning[@]}" 2>/dev/null | wc -l) || true

commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "tessary-report packages bench: nproc=$(nproc)" \
  "date=$(date -u '+%Y-%m-%d %H:%M:%S UTC') commit=$commit rounds=$rounds" \
  "(round 1 is a warm-up, not counted)"
echo "/usr: $binaries binaries in the report ($(( $(stat -c %s "$report") / 1000 )) kB)," \
  "owned by ${#owning[@]} packages with $files paths listed"

names=(read check packages unowned changed debsums)
# run NAME ROUND: one measurement.
run() {
  local name=$1 round=$2 tf=$work/last.time status=0
  case $name in
    read) "$TOOL" timeit "$tf" "$BENCH_DIR/tools/report_read" "$report" >/dev/null ;;
    check) "$TOOL" timeit "$tf" "$TR" check --allow /dev/null "$report" >/dev/null || status=$? ;;
    packages) "$TOOL" timeit "$tf" "$TR" packages --under /usr "$report" >/dev/null || status=$? ;;
    unowned)
      "$TOOL" timeit "$tf" "$TR" packages --under /usr --unowned "$report" >/dev/null || status=$?
      ;;
    changed)
      "$TOOL" timeit "$tf" "$TR" packages --under /usr --changed "$report" >"$work/changed" ||
        status=$?
      ;;
    debsums)
      "$TOOL" timeit "$tf" debsums -c "${owning[@]}" >"$work/debsums" 2>"$work/debsums.err" ||
        status=$?
      ;;
  esac
  case $name:$status in
    check:[01] | packages:0 | unowned:[01] | changed:[01] | debsums:[02] | read:0) ;;
    *) die "$name exited with $status" ;;
  esac
  [ "$round" -gt 1 ] || return 0
  cat "$tf" >>"$work/times/$name"
}
for ((round = 1; round <= rounds; round++)); do
  # Each round starts at another measurement, so none always runs first.
  for ((k = 0; k < ${#names[@]}; k++)); do
    run "${names[(k + round) % ${#names[@]}]}" "$round"
  done
done

printf '   %-48s %9s %9s %9s\n' "median of $((rounds - 1)) rounds" "median s" "min s" "max s"
declare -A med
for name in "${names[@]}"; do
  med[$name]=$(median "$work/times/$name")
  case $name in
    read) label="(a') simdjson alone, path and id" ;;
    check) label="(a) tessary-report check --allow /dev/null" ;;
    packages) label="(b) packages --under /usr" ;;
    unowned) label="(b) packages --under /usr --unowned" ;;
    changed) label="(b) packages --under /usr --changed" ;;
    debsums) label="(c) debsums -c, ${#owning[@]} packages" ;;
  esac
  printf '   %-48s %9.3f %9.3f %9.3f\n' "$label" "${med[$name]}" \
    "$(sort -g "$work/times/$name" | head -n 1)" "$(sort -g "$work/times/$name" | tail -n 1)"
done
answers=$(awk -v a="${med[packages]}" -v b="${med[unowned]}" -v c="${med[changed]}" \
  'BEGIN {print a + b + c}')
echo "== (b) the three answers, the sum of their medians: $(calc "$answers") s"
echo "   (b) - (a):                  $(calc "$answers - ${med[check]}") s  (target: at most 0.5 s)"
echo "   each answer - (a):          $(calc "${med[packages]} - ${med[check]}")," \
  "$(calc "${med[unowned]} - ${med[check]}"), $(calc "${med[changed]} - ${med[check]}") s"
echo "   (c) / (b):                  $(calc "${med[debsums]} / $answers")  (target: at least 20)"

# The changed binaries of the report as debsums -c gives them, spelled as the
# report is (debsums spells them as their packages list them: /bin/ls).
links=
for entry in /*; do
  [ -L "$entry" ] || continue
  case $(readlink "$entry") in usr/"${entry#/}" | /usr/"${entry#/}") links+="${entry#/} " ;; esac
done
cut -f1 "$work/owners" >"$work/binaries"
awk -v links="$links" -v binaries="$work/binaries" '
  BEGIN { n = split(links, l, " "); for (i = 1; i <= n; i++) link[l[i]] = 1 }
  FILENAME == binaries { binary[$0] = 1; next }
  {
    top = substr($0, 2)
    sub(/\/.*/, "", top)
    p = (top in link) ? "/usr" $0 : $0
    if (p in binary) print p
  }' "$work/binaries" "$work/debsums" | sort -u >"$work/debsums.binaries"
cut -f1 "$work/changed" | sort >"$work/changed.binaries"
if cmp -s "$work/debsums.binaries" "$work/changed.binaries"; then
  echo "check: --changed and debsums -c give the same $(wc -l <"$work/changed.binaries")" \
    "changed binaries: AGREE"
  exit 0
fi
echo "check: --changed gives $(wc -l <"$work/changed.binaries") changed binaries, debsums -c" \
  "$(wc -l <"$work/debsums.binaries") of the report's: DISAGREE"
diff "$work/debsums.binaries" "$work/changed.binaries" | head -n 20 | sed 's/^/   /'
exit 1
