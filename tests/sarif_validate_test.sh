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

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch sarif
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
printf '\177ELF\2\1\1 g' >"tree/lib/ctl-$(printf '\001\033')[x].so"
"$tessary" -path tree -brief=false -out_path detailed >/dev/null 2>&1 || fail "tessary -brief=false"
"$tessary" -path tree -out_path brief >/dev/null 2>&1 || fail "tessary (brief)"
"$tessary" -path tree/lib/liby.so -brief=false -out_path one >/dev/null 2>&1 ||
  fail "tessary on one file"
known=$(git hash-object tree/lib/libknown.so) || fail "git hash-object"
printf '# vendor blobs\nprebuilts/** # vendor blobs, see NOTICE\n*.apk\ngitoid:blob:sha1:%s\n' \
  "$known" >allow
printf '**\n' >allow-all
: >allow-none

check() {
  local out=$1 want=$2
  shift 2
  local status=0
  "$report" check --format sarif "$@" >"$out" || status=$?
  [ "$status" = "$want" ] || fail "check $* gave status $status, not $want"
}
check tree.sarif 1 --allow allow detailed/about_binary.json
check clean.sarif 0 --allow allow-all detailed/about_binary.json
check one.sarif 1 --allow allow one/about_binary.json
check placed.sarif 1 --allow allow --category "bins/arm" --uri-prefix "vendor/my tree" \
  detailed/about_binary.json
check one-placed.sarif 1 --allow allow --uri-prefix lib/liby.so one/about_binary.json
# Members of archives, in a report as tessary -archives writes one: each
# result located at its archive, the file the repository has, with the
# member's path in a property.
entry() {
  printf '{"created_time": "", "file_path": "%s", "hashcode": "%s"}' "$1" "$(printf '%s' "$1" |
    git hash-object --stdin)"
}
printf '{"build": [%s, %s, %s, %s], "metadata": {"tool_version": "v0.1"}}\n' \
  "$(entry 'pool/a b.deb')" "$(entry 'pool/a b.deb//usr/bin/ls')" \
  "$(entry 'vendor/blobs.tar//in.zip//lib/y.so')" "$(entry 'app.apk//lib/arm64/libapp.so')" \
  >members.json
check members.sarif 1 --allow allow members.json
# And as tessary -archives writes them, of a .deb.
mkdir -p deb/DEBIAN deb/usr/bin debs
printf '\177ELF\2\1\1 ls' >deb/usr/bin/ls
printf 'Package: t\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n' \
  >deb/DEBIAN/control
dpkg-deb --root-owner-group -b deb "debs/t 1.deb" >/dev/null || fail "dpkg-deb"
"$tessary" -path debs -brief=false -archives -out_path scanned >/dev/null 2>&1 ||
  fail "tessary -archives"
check scanned.sarif 1 --allow allow-none scanned/about_binary.json
grep -qF '"memberPath": "usr/bin/ls"' scanned.sarif || fail "scanned.sarif: no member"
check members-placed.sarif 1 --allow allow --uri-prefix "vendor/my tree" members.json
for want in '"uri": "pool/a%20b.deb"' '"memberPath": "usr/bin/ls"' \
  '"uri": "vendor/blobs.tar"' '"memberPath": "in.zip//lib/y.so"'; do
  grep -qF "$want" members.sarif || fail "no $want in members.sarif"
done
grep -qF '"uri": "vendor/my%20tree/vendor/blobs.tar"' members-placed.sarif ||
  fail "members-placed.sarif: a member's archive is not below the prefix"
results=$(grep -c '"ruleId": "unexpected-binary"' members.sarif) || true
# "*.apk" allows app.apk, not what it holds.
[ "$results" = 4 ] || fail "expected 4 results in members.sarif, got $results"

results=$(grep -c '"ruleId": "unexpected-binary"' tree.sarif) || true
[ "$results" = 6 ] || fail "expected 6 results in tree.sarif, got $results"
grep -q '"justification": "vendor blobs, see NOTICE"' tree.sarif || fail "no suppression"

# A brief report has no paths to locate results by: refused.
status=0
"$report" check --format sarif --allow allow brief/about_binary.json >brief.out 2>brief.err ||
  status=$?
[ "$status" = 2 ] && [ ! -s brief.out ] && [ "$(wc -l <brief.err)" = 1 ] ||
  fail "check --format sarif of a brief report: status $status, $(cat brief.err)"

# Past GitHub's 25,000 results a run, the first 25,000 stay.
mkdir many
for i in $(seq 25003); do printf '\177ELF\2\1\1 %s' "$i" >"many/f$i.so"; done
"$tessary" -path many -brief=false -out_path manyr >/dev/null 2>&1 || fail "tessary many"
status=0
"$report" check --format sarif --allow allow-none manyr/about_binary.json >many.sarif \
  2>many.err || status=$?
[ "$status" = 1 ] || fail "check of many gave status $status"
[ "$(cat many.err)" = "tessary-report: the log holds the first 25000 of 25003 unexpected \
binaries, as GitHub takes at most 25000 results a run" ] || fail "many: $(cat many.err)"
results=$(grep -c '"ruleId": "unexpected-binary"' many.sarif) || true
[ "$results" = 25000 ] || fail "expected 25000 results in many.sarif, got $results"

# Each a small break of a valid log.
sed 's/"version": "2.1.0"/"version": "2.2.0"/' tree.sarif >bad-version.sarif
sed 's/"uri": "lib\/liby.so"/"uri": "lib\/li by.so"/' tree.sarif >bad-uri.sarif
sed 's/"text": "Unexpected/"txt": "Unexpected/' tree.sarif >bad-message.sarif
sed 's/"name": "tessary-report",/"nam": "tessary-report",/' tree.sarif >bad-driver.sarif
head -c 300 tree.sarif >bad-truncated.sarif
# What GitHub refuses though the schema takes it: a result without a location.
node -e 'const l = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  delete l.runs[0].results[0].locations;
  process.stdout.write(JSON.stringify(l, null, 2))' tree.sarif >unlocated.sarif
for f in bad-*.sarif; do cmp -s "$f" tree.sarif && fail "$f is not broken"; done

node "$validate" "$modules" valid tree.sarif clean.sarif one.sarif placed.sarif \
  one-placed.sarif many.sarif members.sarif members-placed.sarif scanned.sarif ||
  fail "a log does not validate"
node "$validate" "$modules" invalid bad-*.sarif || fail "a broken log validates"
node "$validate" "$modules" github unlocated.sarif || fail "GitHub's rules are not checked"
echo "ok: 9 logs valid, $(ls bad-*.sarif | wc -l) broken ones rejected"
