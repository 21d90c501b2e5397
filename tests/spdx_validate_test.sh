#!/usr/bin/env bash
# Checks tessary-report's SPDX 2.3 documents against the SPDX project's JSON
# schema (a copy in tests/) with ajv, through node: documents made from
# reports with digests must validate, with the checksums of the files, and
# broken ones must not, so that the check is known to be able to fail.
# Exits with 77 (skipped), with the reason on one line, when node or ajv is
# missing, as they are after a plain CMake build; ./build.sh test installs
# them and sets TESSARY_SPDX_VALIDATE=required, which makes their absence a
# failure.
#
#   spdx_validate_test.sh TESSARY_REPORT NODE_MODULES VALIDATE_JS SCHEMA DIGESTS_REPORT_SH
#                         SMALL_ROOT_SH
set -euo pipefail
report=$1 modules=$2 validate=$3 schema=$4
# shellcheck source=digests_report.sh
source "$5"
# shellcheck source=small_root.sh
source "$6"

skip() {
  if [ "${TESSARY_SPDX_VALIDATE:-}" = required ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
command -v node >/dev/null || skip "node is missing (apt-get install nodejs)"
for package in ajv ajv-formats packageurl-js; do
  [ -d "$modules/$package" ] ||
    skip "no $package in $modules (./build.sh test installs the npm packages there)"
done

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
make_scratch spdx
cd "$scratch"

# Names that need escaping in JSON, an invalid UTF-8 name, two files of one
# content, an empty file.
mkdir -p tree/lib tree/bin "tree/odd <&> dir" empty
printf '\177ELF\2\1\1 tool' >tree/bin/tool
printf 'shared' >tree/lib/libone.so
printf 'shared' >tree/lib/libtwo.so
: >tree/lib/empty.so
printf 'zero\0byte' >"tree/odd <&> dir/quote\"back\\slash.bin"
printf 'x' >"tree/lib/bad-$(printf '\377')-name.so"
digest_lines tree tree.lines
digests_report tree.lines tree.json
digests_report /dev/null none.json
cut -f1,4,5,6 tree.lines | awk -F'\t' -v OFS='\t' '{print $1, $3, $4, $2}' >tree.sums

export SOURCE_DATE_EPOCH=1714555800
"$report" sbom --format spdx tree.json >tree.spdx.json || fail "spdx of the tree"
"$report" sbom --format spdx --name "tree <&>" --version 1.0-rc1 --type firmware tree.json \
  >named.spdx.json || fail "spdx --name"
"$report" sbom --format spdx none.json >none.spdx.json || fail "spdx of nothing"
"$report" sbom --format spdx --name nothing none.json >none-named.spdx.json ||
  fail "spdx --name of nothing"
"$report" sbom --format spdx tree.json | cmp -s - tree.spdx.json || fail "not the same bytes again"
grep -q '"created": "2024-05-01T09:30:00Z"' tree.spdx.json ||
  fail "created is not SOURCE_DATE_EPOCH"
files=$(grep -c '"fileName": ' tree.spdx.json) || true
[ "$files" = 6 ] || fail "expected 6 files, got $files"
# Members of archives, as tessary -archives names them.
member_lines arc.lines
digests_report arc.lines arc.json
cut -f1,4,5,6 arc.lines | awk -F'\t' -v OFS='\t' '{print $1, $3, $4, $2}' >arc.sums
"$report" sbom --format spdx arc.json >arc.spdx.json || fail "spdx of members"
grep -qF '"fileName": "./rel.tar//in \u003c\u0026\u003e.zip//lib/x.so"' arc.spdx.json ||
  fail "arc.spdx.json: a member is not named by its whole path"
# The archive that is an entry contains its member.
node -e '
  const d = JSON.parse(require("fs").readFileSync("arc.spdx.json", "utf8"));
  const name = new Map(d.files.map((f) => [f.SPDXID, f.fileName]));
  const got = d.relationships.filter((x) => x.relationshipType === "CONTAINS")
                .map((x) => name.get(x.spdxElementId) + " " + name.get(x.relatedSpdxElement));
  if (JSON.stringify(got) !== JSON.stringify(["./pool/a.deb ./pool/a.deb//usr/bin/ls"])) {
    console.error("CONTAINS: " + JSON.stringify(got));
    process.exit(1);
  }' || fail "the archive does not contain its member"

# The packages of a root's dpkg database, for a report of its /usr.
small_root root
digest_lines root/usr usr.lines
digests_report usr.lines usr.json
cut -f1,4,5,6 usr.lines | awk -F'\t' -v OFS='\t' '{print $1, $3, $4, $2}' >usr.sums
"$report" sbom --format spdx --root root --under /usr usr.json >rooted.spdx.json 2>/dev/null ||
  fail "spdx --root"
"$report" sbom --format spdx --root root --under /usr --name host usr.json \
  >rooted-named.spdx.json 2>/dev/null || fail "spdx --root --name"
for doc in rooted.spdx.json rooted-named.spdx.json; do
  for purl in 'g%2B%2B@4:12.2.0-3' 'libfoo1@1:2.3%2Bb1'; do
    grep -qF "\"referenceLocator\": \"pkg:deb/debian/$purl?arch=amd64\\u0026distro=debian-12\"" \
      "$doc" || fail "$doc: no package URL pkg:deb/debian/$purl"
  done
  # g++ holds bin/shared, libfoo1 that and lib/libfoo.so.1; no package
  # local/bin/mine.
  contains=$(grep -c '"spdxElementId": "SPDXRef-Deb-' "$doc") || true
  [ "$contains" = 3 ] || fail "$doc: expected 3 files in packages, got $contains"
done

# What the schema leaves to the text of SPDX 2.3: the form of an SPDXID, and
# that no two elements share one.
for doc in tree.spdx.json named.spdx.json rooted.spdx.json rooted-named.spdx.json \
  arc.spdx.json; do
  ids=$(grep -o '"SPDXID": "[^"]*"' "$doc" | cut -d'"' -f4)
  if printf '%s\n' "$ids" | grep -qv '^SPDXRef-[A-Za-z0-9.-]*$'; then
    fail "$doc: an SPDXID not of SPDXRef-, letters, digits, . and -"
  fi
  [ -z "$(printf '%s\n' "$ids" | sort | uniq -d)" ] || fail "$doc: an SPDXID given twice"
done

# Each a small break of a valid document.
sed 's/"spdxVersion": "SPDX-2.3"/"spdxVersion": 2.3/' tree.spdx.json >bad-version.json
sed 's/"algorithm": "SHA256"/"algorithm": "SHA-256"/' tree.spdx.json >bad-algorithm.json
sed 's/"relationshipType": "DESCRIBES"/"relationshipType": "HAS"/' tree.spdx.json >bad-relation.json
sed 's/"checksums": \[/"checksumz": [/' tree.spdx.json >bad-checksums.json
sed '/"created": /d' tree.spdx.json >bad-no-created.json
sed '/"dataLicense"/d' named.spdx.json >bad-no-license.json
head -c 200 tree.spdx.json >bad-truncated.json
# And the package URLs and relationships, which the schema leaves alone.
sed 's/libfoo1@1:2.3%2Bb1/libfoo1@1:2.3%2Bb2/' rooted.spdx.json >bad-purl-version.json
sed 's/"referenceLocator": "pkg:deb\//"referenceLocator": "pkg:\/\/rpm\//' rooted.spdx.json \
  >bad-purl-type.json
sed '0,/"spdxElementId": "SPDXRef-Deb-/s//"spdxElementId": "SPDXRef-Deb-0/' rooted.spdx.json \
  >bad-relation-element.json
for f in bad-*.json; do
  cmp -s "$f" tree.spdx.json && fail "$f is not broken"
  cmp -s "$f" rooted.spdx.json && fail "$f is not broken"
done

node "$validate" "$modules" "$schema" valid tree.spdx.json named.spdx.json none.spdx.json \
  none-named.spdx.json rooted.spdx.json rooted-named.spdx.json arc.spdx.json ||
  fail "a document does not validate"
node "$validate" "$modules" "$schema" invalid bad-*.json || fail "a broken document validates"
node "$validate" "$modules" "$schema" sums tree.spdx.json tree.sums || fail "a checksum is wrong"
node "$validate" "$modules" "$schema" sums named.spdx.json tree.sums || fail "a checksum is wrong"
node "$validate" "$modules" "$schema" sums rooted.spdx.json usr.sums || fail "a checksum is wrong"
node "$validate" "$modules" "$schema" sums arc.spdx.json arc.sums || fail "a checksum is wrong"

# A report without digests has no SHA1 for SPDX to take: one line, status 2.
status=0
plain=$(node -e '
  const r = JSON.parse(require("fs").readFileSync("tree.json", "utf8"));
  for (const e of r.build) for (const k of ["gitoid_sha256", "md5", "sha1", "sha256", "size"])
    delete e[k];
  process.stdout.write(JSON.stringify(r));')
printf '%s\n' "$plain" >plain.json
"$report" sbom --format spdx plain.json >plain.spdx.json 2>plain.err || status=$?
[ "$status" = 2 ] || fail "a report without digests gave status $status, not 2"
[ ! -s plain.spdx.json ] || fail "a report without digests gave a document"
[ "$(wc -l <plain.err)" = 1 ] || fail "a report without digests gave not one line: $(cat plain.err)"
echo "ok: 7 documents valid with their checksums, $(ls bad-*.json | wc -l) broken ones rejected"
