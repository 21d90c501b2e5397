# Sourced by the validation tests: a tessary report with digests made by
# hand, every digest from the usual commands (git, sha1sum, sha256sum,
# md5sum), for the tree of files before tessary itself computes them.

# digest_lines TREE OUT: a line for each regular file below TREE, in byte
# order of the paths: the path, a tab, then its gitoid:blob:sha256 id, blob
# id, MD5, SHA1, SHA256 and size, tab-separated.
digest_lines() {
  local tree=$1 out=$2 sha256_repo
  sha256_repo=$(mktemp -d "${TMPDIR:-/tmp}/tessary-git-XXXXXX")
  git init -q --object-format=sha256 "$sha256_repo"
  : >"$out"
  (cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z) | while IFS= read -r -d '' f; do
    local file="$tree/${f#./}"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${f#./}" \
      "$(git -C "$sha256_repo" hash-object -- "$(realpath "$file")")" \
      "$(git hash-object -- "$file")" "$(md5sum <"$file" | cut -d' ' -f1)" \
      "$(sha1sum <"$file" | cut -d' ' -f1)" "$(sha256sum <"$file" | cut -d' ' -f1)" \
      "$(stat -c %s "$file")" >>"$out"
  done
  rm -rf "$sha256_repo"
}

# member_lines OUT: the lines of members of archives, as tessary -archives
# names them, made in the tree arc: its folders X.d stand for the archives
# X, and their paths are then written with "//". A member's name holds
# characters JSON escapes.
member_lines() {
  mkdir -p arc/pool/a.deb.d/usr/bin "arc/rel.tar.d/in <&>.zip.d/lib"
  printf '!<arch>\n' >arc/pool/a.deb
  printf '\177ELF\2\1\1 ls' >arc/pool/a.deb.d/usr/bin/ls
  printf '\177ELF\2\1\1 x' >"arc/rel.tar.d/in <&>.zip.d/lib/x.so"
  digest_lines arc "$1"
  sed -i 's|\.d/|//|g' "$1"
}

# digests_report LINES OUT: the report of those lines, as tessary -digests
# writes one (each path read as UTF-8, a byte not valid in it as U+FFFD).
digests_report() {
  node -e '
    const fs = require("fs");
    const build = [];
    for (const line of fs.readFileSync(process.argv[1], "utf8").split("\n")) {
      if (line === "") continue;
      const [path, gitoid, id, md5, sha1, sha256, size] = line.split("\t");
      build.push({created_time: "2024-05-01 09:30:00", file_path: path, gitoid_sha256: gitoid,
                  hashcode: id, md5, sha1, sha256, size: Number(size)});
    }
    const report = {build: build.length ? build : null, metadata: {tool_version: "v0.1"}};
    fs.writeFileSync(process.argv[2], JSON.stringify(report, null, 2) + "\n");
  ' "$1" "$2"
}
