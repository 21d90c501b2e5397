# shellcheck shell=bash
# What the benchmarks share, sourced by each once REPO (the checkout) and
# BENCH_DIR (their work directory) are set.

# The script's usage: its opening comment, up to `set -euo`.
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
die() {
  echo "bench: $*" >&2
  exit 2
}

# median FILE: the median of the numbers in FILE, one a line; nan for none.
median() {
  sort -g "$1" | awk '{v[NR]=$1} END {
    if (NR == 0) print "nan"; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2
  }'
}
calc() { awk "BEGIN {printf \"%.3f\", $1}"; }
le() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a <= b)}'; }
verdict() { if le "$1" "$2"; then echo ok; else echo OVER; fi; }

# install_packages PACKAGE...: installs Debian packages with apt, through
# sudo unless root.
install_packages() {
  [ $# -gt 0 ] || return 0
  echo "bench: installing $*" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# need_commands COMMAND:PACKAGE...: installs the package of each command
# that is not there.
need_commands() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
  done
  install_packages "${missing[@]}"
}

# build_tool NAME [FLAGS...]: compiles bench/NAME.cc into $BENCH_DIR/tools/NAME
# when it is missing or older, with FLAGS after the source (libraries).
build_tool() {
  local src=$REPO/bench/$1.cc out=$BENCH_DIR/tools/$1
  shift
  if [ ! -x "$out" ] || [ "$src" -nt "$out" ]; then
    mkdir -p "$BENCH_DIR/tools"
    g++ -O2 -std=c++20 -pthread "$src" -o "$out.tmp.$$" "$@"
    mv -f "$out.tmp.$$" "$out"
  fi
}

# under_test BINARY COPY: the binary under test copied to COPY, so that a
# rebuild during the run changes nothing.
under_test() { cp -f "$1" "$2.tmp.$$" && mv -f "$2.tmp.$$" "$2"; }
