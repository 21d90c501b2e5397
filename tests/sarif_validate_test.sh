#!/usr/bin/env bash
# Checks the SARIF logs of tessary-report check with a real validator: the
# SARIF 2.1.0 JSON schema (through ajv) and Microsoft's SARIF multitool,
# both from npm. Logs of real reports must validate, and broken ones must
# not, so that the check is known to be able to fail. Exits with 77
# (skipped), with the reason on one line, when node or one of the npm
# packages is missing, as they are after a plain CMake build; ./build.sh
# test installs them and sets TESSARY_SARIF_VALIDATE=required, which makes
# their absence a failure.
#
#   sarif_validate_test.sh TESSARY TESSARY_REPORT NODE_MODULES VALIDATE_JS
set -euo pipefail
tessary=$1 report=$2 modules=$3 validate=$4

skip() {
  if [ "${TESSARY_SARIF_VALIDATE:-}" = required ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
command -v node >/dev/null || skip "node is missing (apt-get install nodejs)"
for package in ajv ajv-formats @microsoft/sarif-multitool-linux; do
  [ -d "$modules/$package" ] ||
    skip "no $package in $modules (./build.sh test installs the npm packages there)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessary-sarif-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "kept $scratch" >&2
  trap - EXIT
  exit 1
}
cd "$scratch"

# A tree with names that a URI must escape (a blank, '#', '%', ':', '?', a
# tab, a non-ASCII letter, a byte that is not UTF-8), and binaries that the
# allow file lets through by path and by id.
mkdir -p tree/prebuilts/arm tree/lib tree/app "tree/odd dir"
printf '\177ELF\2\1\1 x' >tree/prebuilts/arm/libx.so
printf 'apk\0' >tree/app/app.apk
printf '\177ELF\2\1\1 known' >tree/lib/libknown.so
printf '\177ELF\2\1\1 y' >tree/lib/liby.so
printf '\177ELF\2\1\1 z' >"tree/odd dir/a#1%2:b?c	d.so"
printf '\177ELF\2\1\1 e' >"tree/lib/caf$(printf '\303\251').so"
printf '\177ELF\2\1\1 f' >"tree/lib/bad-$(printf '\377').so"
"$tessary" -path tree -brief=false -out_path detailed >/dev/null 2>&1 || fail "tessary -brief=false"
"$tessary" -path tree -out_path brief >/dev/null 2>&1 || fail "tessary (brief)"
"$tessary" -path tree/lib/liby.so -brief=false -out_path one >/dev/null 2>&1 ||
  fail "tessary on one file"
known=$(git hash-object tree/lib/libknown.so) || fail "git hash-object"
printf '# vendor blobs\nprebuilts/**\n*.apk\ngitoid:blob:sha1:%s\n' "$known" >allow
printf '**\n' >allow-all

check() {
  local out=$1 want=$2
  shift 2
  local status=0
  "$report" check --format sarif "$@" >"$out" || status=$?
  [ "$status" = "$want" ] || fail "check $* gave status $status, not $want"
}
check tree.sarif 1 --allow allow detailed/about_binary.json
check clean.sarif 0 --allow allow-all detailed/about_binary.json
check brief.sarif 1 --allow allow brief/about_binary.json 2>/dev/null
check one.sarif 1 --allow allow one/about_binary.json
results=$(grep -c '"ruleId": "unexpected-binary"' tree.sarif) || true
[ "$results" = 4 ] || fail "expected 4 results in tree.sarif, got $results"

# Each a small break of a valid log.
sed 's/"version": "2.1.0"/"version": "2.2.0"/' tree.sarif >bad-version.sarif
sed 's/"uri": "lib\/liby.so"/"uri": "lib\/li by.so"/' tree.sarif >bad-uri.sarif
sed 's/"text": "Unexpected/"txt": "Unexpected/' tree.sarif >bad-message.sarif
sed 's/"name": "tessary-report",/"nam": "tessary-report",/' tree.sarif >bad-driver.sarif
head -c 300 tree.sarif >bad-truncated.sarif
for f in bad-*.sarif; do cmp -s "$f" tree.sarif && fail "$f is not broken"; done

node "$validate" "$modules" valid tree.sarif clean.sarif brief.sarif one.sarif ||
  fail "a log does not validate"
node "$validate" "$modules" invalid bad-*.sarif || fail "a broken log validates"
echo "ok: 4 logs valid, $(ls bad-*.sarif | wc -l) broken ones rejected"
