#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan into build-fuzz/
# and runs each for SECONDS (default 60) from its seed corpus.
#
#   fuzz/run.sh [SECONDS]
#
# The seeds in fuzz/corpus/TARGET/ are read, never written; new inputs go to
# build-fuzz/corpus/TARGET/, inputs that fail to build-fuzz/crashes/, and
# each run's output to build-fuzz/TARGET.log. Needs clang-14 and
# libclang-rt-14-dev (libFuzzer and the sanitizer runtimes) on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
dir=build-fuzz
targets=(args json_string select scan_cache)
targets+=(archive)
targets+=(report_reader)
targets+=(allow_list)

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "fuzz/run.sh: no clang++; on Debian: apt-get install clang-14 libclang-rt-14-dev" >&2
  exit 2
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DTESSARY_SANITIZE=address -DTESSARY_FUZZ=ON -DTESSARY_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# libarchive asks for a buffer as large as an archive's header says a name
# or a table is (up to 4 GiB for a cpio name) before it finds the input
# shorter; only what it reads of it is touched, so the archive target may
# ask that much.
declare -A malloc_limit=([archive]=5120)

mkdir -p "$dir/crashes"
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  echo "== fuzzing $t for $seconds s" >&2
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -malloc_limit_mb="${malloc_limit[$t]:-2048}" \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" \
      "$dir/corpus/$t" "fuzz/corpus/$t" >"$dir/$t.log" 2>&1; then
    tail -n 60 "$dir/$t.log" >&2
    echo "fuzz/run.sh: $t failed; see $dir/$t.log and $dir/crashes/" >&2
    exit 1
  fi
  grep -E '^(Done |stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/$t.log" >&2 || true
done
