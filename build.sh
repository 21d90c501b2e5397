#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds tessary into
# build/tessary, and then scans, tests or installs it.
#
#   ./build.sh scan [PATH]   build tessary, then scan PATH (default /usr/lib) in
#                            detailed mode into scan-report/about_binary.json
#   ./build.sh test          build, then run the whole test suite: as built,
#                            as uid 65534 (when root), and built with ASan and
#                            UBSan (build-asan/) and with TSan (build-tsan/),
#                            then run each fuzz target briefly (fuzz/run.sh)
#                            and build once more with clang (build-clang/);
#                            the last line says whether all passed
#   ./build.sh install       build, make the Debian package and install it
#                            with apt (through sudo when not root)
#   ./build.sh build         build only
#
# Set BUILD_DIR to build elsewhere; CI=true turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-build}
build_dir=${BUILD_DIR:-build}
packages=(g++ make cmake ninja-build git libyaml-cpp-dev libssl-dev libgtest-dev dpkg-dev file man-db tzdata)
packages+=(libsimdjson-dev)
# Archives are read with libarchive, squashfs images with libsquashfs,
# both found by pkg-config.
packages+=(libarchive-dev libsquashfs-dev)
packages+=(pkg-config)
# The tests and bench/packages.sh hold tessary-report packages against these.
packages+=(debootstrap debsums)
# Only the tests need these: clang for the fuzz step and the clang build,
# and its libFuzzer and sanitizer runtimes for the fuzz step.
fuzz_packages=(clang-14 libclang-rt-14-dev)
# And these make the archives of every kind the tests of -archives read.
archive_test_packages=(tar gzip xz-utils bzip2 zstd lz4 zip binutils cpio genisoimage p7zip-full rpm)
archive_test_packages+=(squashfs-tools)
# And these make the container images they read: OCI image layouts and
# docker save's tarballs.
archive_test_packages+=(umoci skopeo)

# Runs a command as root: as it is when root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The tests check tessary-report's CycloneDX documents with the CycloneDX
# project's validator, which runs on node: these npm packages (the library
# and the JSON schema validator it needs), installed into build-npm/.
npm_packages=(@cyclonedx/cyclonedx-library@10.5.1 ajv@8.20.0 ajv-formats@3.0.1 ajv-formats-draft2019@1.6.1)
# And for the SARIF logs of tessary-report check: Microsoft's SARIF
# multitool for Linux, which ships the SARIF 2.1.0 JSON schema beside its
# validator.
npm_packages+=(@microsoft/sarif-multitool-linux@5.7.0)
# And the package URLs of both SBOM formats, parsed by the purl project's
# own library.
npm_packages+=(packageurl-js@2.0.1)

# Adds Debian's nodejs and npm to the packages, unless the machine has a
# node and npm of its own (such as a nodejs package that brings its npm).
want_node() {
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
}

install_npm_packages() {
  local stamp=build-npm/installed
  [ "$(cat "$stamp" 2>/dev/null)" = "${npm_packages[*]}" ] && return 0
  echo "installing with npm into build-npm/: ${npm_packages[*]}" >&2
  mkdir -p build-npm
  npm install --prefix build-npm --no-save --no-audit --no-fund --loglevel=error "${npm_packages[@]}" >&2
  echo "${npm_packages[*]}" >"$stamp"
}

# configure [DIR [CMAKE_ARGS...]]: configures DIR (default the build
# directory).
configure() {
  local dir=${1:-$build_dir}
  [ $# -gt 0 ] && shift
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_WERROR="$werror" "$@" >/dev/null
}

# build [DIR [CMAKE_ARGS...]]: configures and builds everything in DIR.
build() {
  configure "$@"
  cmake --build "${1:-$build_dir}" -j "$(nproc)"
}

# Builds into DIR with TESSARY_SANITIZE=SAN and runs the whole suite there.
sanitized_test() {
  local san=$1 dir=$2
  echo "== the test suite built with TESSARY_SANITIZE=$san, in $dir" >&2
  # Instrumented code misleads some of gcc's flow warnings (maybe-uninitialized
  # in the standard library); the plain build is the one that holds them.
  build "$dir" -DTESSARY_SANITIZE="$san" -DTESSARY_WERROR=OFF
  # The sanitizers' fixed memory layout can clash with a wide address
  # randomisation range; run without randomisation where that is allowed.
  local norandom=()
  setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
  # An abort ends the process from whichever thread failed and leaves the
  # others unjoined by design: TSan is not to report them as leaked.
  ASAN_OPTIONS=strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0 \
    "${norandom[@]}" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

# Builds everything with clang++-14 into DIR, warnings as errors under CI as
# in the plain build, and runs nothing there: the build alone shows code
# that only g++ accepts.
clang_build() {
  local dir=$1
  echo "== a build with clang++-14, in $dir" >&2
  build "$dir" -DCMAKE_CXX_COMPILER=clang++-14
}

# When root, runs the test binary once more as uid 65534, so that the tests
# that pass over what root may do run too. That user gets copies of the
# binaries and a scratch directory of its own, since it may not be able to
# reach the build tree. It runs in a zone far east of UTC with summer time
# (+13:45 or +12:45), so that nothing passes only where local time is UTC.
# Nothing there can make a root with debootstrap, so nothing asks it to.
unprivileged_test() {
  [ "$(id -u)" -eq 0 ] || return 0
  echo "== the test suite as uid 65534, in the time zone Pacific/Chatham" >&2
  local dir rc=0
  dir=$(mktemp -d)
  chmod 755 "$dir"
  mkdir "$dir/bin" "$dir/tmp"
  cp "$build_dir/tessary" "$build_dir/tessary-report" "$build_dir/tests/tessary_tests" "$dir/bin/"
  chown 65534:65534 "$dir/tmp"
  (cd "$dir" && setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -u TESSARY_PACKAGES_REAL HOME=/tmp TMPDIR="$dir/tmp" TZ=Pacific/Chatham \
    TESSARY_TEST_REQUIRE=unprivileged \
    TESSARY_BINARY="$dir/bin/tessary" \
    TESSARY_REPORT_BINARY="$dir/bin/tessary-report" \
    "$dir/bin/tessary_tests" --gtest_brief=1) || rc=$?
  rm -rf "$dir"
  return "$rc"
}

case "$mode" in
  build)
    install_missing
    build
    ;;
  scan)
    install_missing
    configure
    cmake --build "$build_dir" -j "$(nproc)" --target tessary
    "$build_dir/tessary" -path "${2:-/usr/lib}" -brief=false -out_path scan-report
    echo "report: scan-report/about_binary.json" >&2
    ;;
  test)
    # The last line says how the run ended: a failed step ends it at once.
    step="installing what the tests need"
    trap 'rc=$?; if [ $rc -eq 0 ]; then echo "== all passed" >&2;
          else echo "== failed: $step (status $rc)" >&2; fi' EXIT
    packages+=("${fuzz_packages[@]}" "${archive_test_packages[@]}")
    want_node
    install_missing
    install_npm_packages
    # The packages are there now, so the validation tests must run, not skip.
    export TESSARY_SBOM_VALIDATE=required
    export TESSARY_SARIF_VALIDATE=required
    export TESSARY_SPDX_VALIDATE=required
    # The tests that need root, or a user without its privileges, must run
    # in the passes made for them: as root the plain and sanitized ones,
    # else these and the pass as uid 65534, which sets its own.
    if [ "$(id -u)" -eq 0 ]; then
      export TESSARY_TEST_REQUIRE=root
      # And as root, with the packages there, so must the checks of
      # tessary-report packages on a root made with debootstrap.
      export TESSARY_PACKAGES_REAL=required
      # And those of -archives on real packages, which fetch them once.
      export TESSARY_ARCHIVES_REAL=required
    else
      export TESSARY_TEST_REQUIRE=unprivileged
    fi
    step="the build"
    build
    step="the test suite"
    ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
    step="the test suite as uid 65534"
    unprivileged_test
    step="the test suite with ASan and UBSan"
    sanitized_test address "${build_dir%/}-asan"
    step="the test suite with TSan"
    sanitized_test thread "${build_dir%/}-tsan"
    step="the fuzz targets"
    echo "== a short run of each fuzz target" >&2
    fuzz/run.sh 10
    step="the build with clang"
    clang_build "${build_dir%/}-clang"
    ;;
  install)
    install_missing
    build
    # Only the package made now, whatever earlier builds left.
    rm -f "$build_dir"/tessary_*.deb
    (cd "$build_dir" && cpack -G DEB >/dev/null)
    deb=$(realpath "$build_dir"/tessary_*.deb)
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
    ;;
  *)
    sed -n '2,17p' "$0" >&2
    exit 2
    ;;
esac
