#!/usr/bin/env bash
# Checks tessary-report's CycloneDX documents with the CycloneDX project's
# own validator (@cyclonedx/cyclonedx-library, through node): documents made
# from real reports must validate, and broken ones must not, so that the
# check is known to be able to fail. Exits with 77 (skipped), with the
# reason on one line, when node or one of the npm packages is missing, as
# they are after a plain CMake build; ./build.sh test installs them and sets
# TESSARY_SBOM_VALIDATE=required, which makes their absence a failure.
#
#   sbom_validate_test.sh TESSARY TESSARY_REPORT NODE_MODULES VALIDATE_JS DIGESTS_REPORT_SH
#                         SMALL_ROOT_SH
set -euo pipefail
tessary=$1 report=$2 modules=$3 validate=$4
# shellcheck source=digests_report.sh
source "$5"
# shellcheck source=small_root.sh
source "$6"

skip() {
  if [ "${TESSARY_SBOM_VALIDATE:-}" = required ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
command -v node >/dev/null || skip "node is missing (apt-get install nodejs)"
# What ./build.sh test installs: the library, the JSON schema validator it
# loads and the purl library.
for package in @cyclonedx/cyclonedx-library ajv ajv-formats ajv-formats-draft2019 \
  packageurl-js; do
  [ -d "$modules/$package" ] ||
    skip "no $package in $modules (./build.sh test installs the npm packages there)"
done

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch sbom
cd "$scratch"

# A tree with names that need escaping in JSON, an invalid UTF-8 name, and
# two files of one content.
mkdir -p tree/lib tree/bin "tree/odd <&> dir"
printf '\177ELF\2\1\1 tool' >tree/bin/tool
printf 'shared' >tree/lib/libone.so
printf 'shared' >tree/lib/libtwo.so
printf 'zero\0byte' >"tree/odd <&> dir/quote\"back\\slash.bin"
printf 'x' >"tree/lib/bad-$(printf '\377')-name.so"
"$tessary" -path tree -brief=false -out_path detailed >/dev/null 2>&1 || fail "tessary -brief=false"
mkdir empty
"$tessary" -path empty -brief=false -out_path none >/dev/null 2>&1 || fail "tessary on an empty tree"
"$tessary" -path tree/bin/tool -brief=false -out_path one >/dev/null 2>&1 || fail "tessary on one file"

"$report" sbom detailed/about_binary.json >tree.cdx.json || fail "sbom of the tree"
SOURCE_DATE_EPOCH=1714555800 "$report" sbom --timestamp detailed/about_binary.json >stamped.cdx.json ||
  fail "sbom --timestamp"
"$report" sbom none/about_binary.json >none.cdx.json || fail "sbom of nothing"
"$report" sbom one/about_binary.json >one.cdx.json || fail "sbom of one file"
"$report" sbom --name "tree <&>" --version 1.0-rc1 --type firmware detailed/about_binary.json \
  >named.cdx.json || fail "sbom --name"
"$report" sbom --name tool one/about_binary.json >one-named.cdx.json || fail "sbom --name of one file"
grep -q '"name": "tool",' one-named.cdx.json || fail "the file of a one-file scan is not named"
# A report with digests, made by hand from the tree.
digest_lines tree tree.lines
digests_report tree.lines digests.json
"$report" sbom digests.json >digests.cdx.json || fail "sbom of a report with digests"
hashes=$(grep -c '"alg": "SHA-256"' digests.cdx.json) || true
[ "$hashes" = 5 ] || fail "expected 5 SHA-256 hashes, got $hashes"
while IFS=$'\t' read -r _ gitoid _ md5 sha1 sha256 size; do
  for want in "\"gitoid:blob:sha256:$gitoid\"" "\"content\": \"$md5\"" \
    "\"content\": \"$sha1\"" "\"content\": \"$sha256\"" "\"value\": \"$size\""; do
    grep -qF "$want" digests.cdx.json || fail "no $want in the SBOM of the report with digests"
  done
done <tree.lines
# Members of archives, as tessary -archives names them.
member_lines arc.lines
digests_report arc.lines arc.json
"$report" sbom arc.json >arc.cdx.json || fail "sbom of members"
for want in '"bom-ref": "pool/a.deb//usr/bin/ls"' \
  '"name": "rel.tar//in \u003c\u0026\u003e.zip//lib/x.so"'; do
  grep -qF "$want" arc.cdx.json || fail "no $want in the SBOM of members"
done
# And as tessary -archives -digests writes them, of a .deb.
mkdir -p deb/DEBIAN deb/usr/bin debs
printf '\177ELF\2\1\1 ls' >deb/usr/bin/ls
printf 'Package: t\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n' \
  >deb/DEBIAN/control
dpkg-deb --root-owner-group -b deb "debs/t <&>_1_all.deb" >/dev/null || fail "dpkg-deb"
"$tessary" -path debs -brief=false -archives -digests -out_path scanned >/dev/null 2>&1 ||
  fail "tessary -archives"
"$report" sbom scanned/about_binary.json >scanned.cdx.json || fail "sbom of a scan of a .deb"
grep -qF '"name": "t \u003c\u0026\u003e_1_all.deb//usr/bin/ls"' scanned.cdx.json ||
  fail "scanned.cdx.json: no member"
components=$(grep -c '"type": "file"' tree.cdx.json) || true
[ "$components" = 5 ] || fail "expected 5 file components, got $components"

# The packages of a root's dpkg database: scanned at /usr in it, and the
# root itself, with its digests.
small_root root
"$tessary" -path root/usr -brief=false -out_path usr >/dev/null 2>&1 || fail "tessary on root/usr"
"$tessary" -path root -brief=false -digests -out_path whole >/dev/null 2>&1 ||
  fail "tessary on root"
"$report" sbom --root root --under /usr usr/about_binary.json >rooted.cdx.json 2>rooted.err ||
  fail "sbom --root: $(cat rooted.err)"
"$report" sbom --root root --name host --type operating-system whole/about_binary.json \
  >whole.cdx.json 2>/dev/null || fail "sbom --root of the whole root"
# The broken package is skipped, in one line.
grep -q '^tessary-report: skipped: .*broken' rooted.err || fail "no skip of the broken package"
[ "$(wc -l <rooted.err)" = 1 ] || fail "not one line on standard error: $(cat rooted.err)"
for doc in rooted.cdx.json whole.cdx.json; do
  libraries=$(grep -c '"type": "library"' "$doc") || true
  [ "$libraries" = 2 ] || fail "$doc: expected 2 packages, got $libraries"
  for purl in 'g%2B%2B@4:12.2.0-3' 'libfoo1@1:2.3%2Bb1'; do
    grep -qF "\"purl\": \"pkg:deb/debian/$purl?arch=amd64\\u0026distro=debian-12\"" "$doc" ||
      fail "$doc: no package URL pkg:deb/debian/$purl"
  done
done
# Each package depends on its files, in a list of its own; the unowned file
# is in none.
node -e '
  const d = JSON.parse(require("fs").readFileSync("rooted.cdx.json", "utf8"));
  const got = d.dependencies.map((x) => x.ref.split("@")[0] + ": " + x.dependsOn.join(" "));
  const want = ["pkg:deb/debian/g%2B%2B: bin/shared",
                "pkg:deb/debian/libfoo1: bin/shared lib/libfoo.so.1"];
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    console.error("dependencies: " + JSON.stringify(got));
    process.exit(1);
  }' || fail "the packages do not depend on their files"
# An --under that is not a path in the root: one line after the skip,
# status 2.
status=0
"$report" sbom --root root --under usr usr/about_binary.json >/dev/null 2>under.err || status=$?
if [ "$status" != 2 ] || [ "$(grep -cv '^tessary-report: skipped: ' under.err)" != 1 ]; then
  fail "a relative --under gave status $status and $(cat under.err)"
fi

# Each a small break of a valid document.
sed 's/"type": "file"/"type": "blob"/' tree.cdx.json >bad-type.json
sed 's/"bomFormat": "CycloneDX"/"bomFormat": "SPDX"/' tree.cdx.json >bad-format.json
sed 's/"serialNumber": "urn:uuid:/"serialNumber": "uuid:/' tree.cdx.json >bad-serial.json
sed 's/"omniborId": \[/"omniborId": "x", "hashez": [/' tree.cdx.json >bad-member.json
sed 's/"timestamp": "2024-05-01T09:30:00Z"/"timestamp": "yesterday"/' stamped.cdx.json >bad-time.json
head -c 200 tree.cdx.json >bad-truncated.json
sed 's/"type": "firmware"/"type": "gadget"/' named.cdx.json >bad-subject-type.json
sed 's/"alg": "SHA-256"/"alg": "SHA256"/' digests.cdx.json >bad-hash-alg.json
sed -E 's/"content": "([0-9a-f]{31})[0-9a-f]"$/"content": "\1"/' digests.cdx.json \
  >bad-hash-content.json
# And the package URLs and dependencies, which the schema leaves alone:
# each purl changed wherever it stands.
sed 's/libfoo1@1:2.3%2Bb1/libfoo1@1:2.3%2Bb2/' rooted.cdx.json >bad-purl-version.json
sed 's/g%2B%2B@/gcc@/' rooted.cdx.json >bad-purl-name.json
sed 's/"pkg:deb\//"deb:/' rooted.cdx.json >bad-purl-scheme.json
sed 's/^        "lib\/libfoo.so.1"$/        "lib\/libgone.so"/' rooted.cdx.json >bad-depends-on.json
for f in bad-*.json; do
  cmp -s "$f" tree.cdx.json && fail "$f is not broken"
  cmp -s "$f" rooted.cdx.json && fail "$f is not broken"
done

node "$validate" "$modules" valid tree.cdx.json stamped.cdx.json none.cdx.json one.cdx.json \
  named.cdx.json one-named.cdx.json digests.cdx.json rooted.cdx.json whole.cdx.json \
  arc.cdx.json scanned.cdx.json || fail "a document does not validate"
node "$validate" "$modules" invalid bad-*.json || fail "a broken document validates"
echo "ok: 11 documents valid, $(ls bad-*.json | wc -l) broken ones rejected"
