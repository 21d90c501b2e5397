#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds tessary into
# build/tessary, and then scans or tests.
#
#   ./build.sh scan [PATH]   build, then scan PATH (default /usr/lib) in detailed
#                            mode into scan-report/about_binary.json
#   ./build.sh test          build, then run the whole test suite
#   ./build.sh build         build only
#
# Set BUILD_DIR to build elsewhere; CI=true turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-build}
build_dir=${BUILD_DIR:-build}
packages=(g++ make cmake ninja-build git libyaml-cpp-dev libssl-dev libgtest-dev dpkg-dev file man-db)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR="$werror" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
}

case "$mode" in
  build)
    install_missing
    build
    ;;
  scan)
    install_missing
    build
    "$build_dir/tessary" -path "${2:-/usr/lib}" -brief=false -out_path scan-report
    echo "report: scan-report/about_binary.json" >&2
    ;;
  test)
    install_missing
    build
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
    ;;
  *)
    sed -n '2,11p' "$0" >&2
    exit 2
    ;;
esac
