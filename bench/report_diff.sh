#!/usr/bin/env bash
# Measures tessary-report on two generated detailed reports against
# baselines run in the same invocation.
#
#   bench/report_diff.sh [--entries N] [--rounds R] [--seed S]
#
#   --entries N   entries per report (default 1000000: about 190 MB each)
#   --rounds R    rounds (default 5); round 1 warms the page cache and is not
#                 counted, so R must be at least 2
#   --seed S      seed of the generated reports (default 1)
#
# Run it after ./build.sh build. It measures build/tessary-report (or
# $TESSARY_REPORT) and works under $BENCH_DIR (default /tmp/tessary-bench),
# where it keeps the reports for the next run (made again when
# bench/make_reports.cc changes). Exits 1 when a diff does not find the
# changes the generator made.
set -euo pipefail
export LC_ALL=C

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
BENCH_DIR=${BENCH_DIR:-/tmp/tessary-bench}
BIN=${TESSARY_REPORT:-$REPO/build/tessary-report}
entries=1000000
rounds=5
seed=1
# shellcheck source=bench/lib.sh
source "$REPO/bench/lib.sh"

while [ $# -gt 0 ]; do
  case $1 in
    --entries) entries=${2:?--entries needs a value}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a value}; shift 2 ;;
    --seed) seed=${2:?--seed needs a value}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $entries =~ ^[0-9]+$ ]] && [ "$entries" -ge 1000 ] || die "--entries must be a whole number of at least 1000"
{ [[ $rounds =~ ^[0-9]+$ ]] && [ "$rounds" -ge 2 ]; } || die "--rounds must be a whole number of at least 2"
[[ $seed =~ ^[0-9]+$ ]] || die "--seed must be a whole number"
[ -x "$BIN" ] || die "no $BIN: run ./build.sh build first (or set TESSARY_REPORT)"
need_commands /usr/bin/time:time g++:g++

mkdir -p "$BENCH_DIR/tools" "$BENCH_DIR/reports"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd -P)
build_tool bench_tool
build_tool make_reports
build_tool report_read -lsimdjson
TOOL=$BENCH_DIR/tools/bench_tool
TR=$BENCH_DIR/tessary-report
under_test "$BIN" "$TR"

dir=$BENCH_DIR/reports
old=$dir/old-$entries-$seed.json new=$dir/new-$entries-$seed.json
if [ ! -f "$old.done" ] || [ "$BENCH_DIR/tools/make_reports" -nt "$old.done" ]; then
  echo "generating two reports of $entries entries" >&2
  "$BENCH_DIR/tools/make_reports" "$entries" "$seed" "$old" "$new" >"$old.expected"
  touch "$old.done"
fi
# The counts of M, D, A, R and RM lines, without and with the --map that
# names the one renamed directory.
{ read -r want_m want_d want_a want_r want_rm; read -r map map_m map_d map_a map_r map_rm; } <"$old.expected"
old_mb=$(( $(stat -c %s "$old") / 1000000 )) new_mb=$(( $(stat -c %s "$new") / 1000000 ))

commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "tessary-report bench: nproc=$(nproc) date=$(date -u '+%Y-%m-%d %H:%M:%S UTC') commit=$commit rounds=$rounds (round 1 is a warm-up, not counted)"
echo "reports: $entries entries each, OLD $old_mb MB, NEW $new_mb MB"

work=$BENCH_DIR/report-run
rm -rf "$work" && mkdir -p "$work/times" "$work/rss"
names=(cat simdjson diff diff-json diff-map sbom)
# run NAME ROUND: one measurement; tessary-report's runs also give peak RSS.
run() {
  local name=$1 round=$2 tf=$work/last.time rf=$work/last.rss status=0
  case $name in
    cat) "$TOOL" timeit "$tf" cat "$old" "$new" >/dev/null ;;
    simdjson) "$TOOL" timeit "$tf" "$BENCH_DIR/tools/report_read" "$old" "$new" >/dev/null ;;
    diff) "$TOOL" timeit "$tf" /usr/bin/time -f %M -o "$rf" "$TR" diff "$old" "$new" >"$work/diff.out" || status=$? ;;
    diff-json) "$TOOL" timeit "$tf" /usr/bin/time -f %M -o "$rf" "$TR" diff --json "$old" "$new" >/dev/null || status=$? ;;
    diff-map) "$TOOL" timeit "$tf" /usr/bin/time -f %M -o "$rf" "$TR" diff --stat --map "$map" "$old" "$new" >"$work/diff-map.out" || status=$? ;;
    sbom) "$TOOL" timeit "$tf" /usr/bin/time -f %M -o "$rf" "$TR" sbom "$old" >/dev/null ;;
  esac
  case $name in diff | diff-json | diff-map) [ "$status" = 1 ] || die "$name exited with $status" ;; esac
  [ "$round" -gt 1 ] || return 0
  cat "$tf" >>"$work/times/$name"
  [ -f "$rf" ] && tail -n 1 "$rf" >>"$work/rss/$name" && rm -f "$rf"
  return 0
}
for ((round = 1; round <= rounds; round++)); do
  # Each round starts at another measurement, so none always runs first.
  for ((k = 0; k < ${#names[@]}; k++)); do
    run "${names[(k + round) % ${#names[@]}]}" "$round"
  done
done

printf '   %-34s %9s %9s %9s %12s\n' "median of $((rounds - 1)) rounds" "median s" "min s" "max s" "peak RSS MB"
declare -A med
for name in "${names[@]}"; do
  med[$name]=$(median "$work/times/$name")
  rss=-
  [ -f "$work/rss/$name" ] && rss=$(( $(sort -n "$work/rss/$name" | tail -n 1) / 1000 ))
  label=$name
  case $name in
    cat) label="cat OLD NEW > /dev/null" ;;
    simdjson) label="simdjson On-Demand alone, both" ;;
    diff) label="tessary-report diff" ;;
    diff-json) label="tessary-report diff --json" ;;
    diff-map) label="tessary-report diff --stat --map" ;;
    sbom) label="tessary-report sbom OLD" ;;
  esac
  printf '   %-34s %9.3f %9.3f %9.3f %12s\n' "$label" "${med[$name]}" \
    "$(sort -g "$work/times/$name" | head -n 1)" "$(sort -g "$work/times/$name" | tail -n 1)" "$rss"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
diff_rss=$(sort -n "$work/rss/diff" | tail -n 1)
echo "== ratios (medians of this run)"
echo "   diff / cat:                 $(ratio "${med[diff]}" "${med[cat]}")"
echo "   diff / simdjson alone:      $(ratio "${med[diff]}" "${med[simdjson]}")"
echo "   diff --json / diff:         $(ratio "${med[diff-json]}" "${med[diff]}")"
echo "   diff --stat --map / diff:   $(ratio "${med[diff-map]}" "${med[diff]}")"
echo "   sbom OLD / simdjson alone:  $(ratio "${med[sbom]}" "$(ratio "${med[simdjson]}" 2)")  (against reading one report)"
echo "   diff peak RSS / OLD+NEW:    $(ratio "$((diff_rss / 1000))" "$((old_mb + new_mb))")"

status=0
got=$(awk '{n[$1]++} END {printf "%d %d %d %d %d", n["M"], n["D"], n["A"], n["R"], n["RM"]}' "$work/diff.out")
if [ "$got" = "$want_m $want_d $want_a $want_r $want_rm" ]; then
  echo "check: diff found $want_m M, $want_d D, $want_a A, $want_r R, $want_rm RM lines: AGREE"
else
  echo "check: diff found M D A R RM = $got, the generator made $want_m $want_d $want_a $want_r $want_rm: DISAGREE"
  status=1
fi
got=$(awk '{n[$1] = $2} END {printf "%d %d %d %d %d", n["M"], n["D"], n["A"], n["R"], n["RM"]}' "$work/diff-map.out")
if [ "$got" = "$map_m $map_d $map_a $map_r $map_rm" ]; then
  echo "check: diff --stat --map $map counted $map_m M, $map_d D, $map_a A, $map_r R, $map_rm RM: AGREE"
else
  echo "check: diff --stat --map $map counted M D A R RM = $got, the generator made $map_m $map_d $map_a $map_r $map_rm: DISAGREE"
  status=1
fi
exit "$status"
