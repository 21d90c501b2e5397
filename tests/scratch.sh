# Sourced by the test scripts: a scratch directory that goes when the script
# ends, but is kept for a look when a check fails.

# make_scratch NAME: makes $scratch, a new directory for the test NAME.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessary-$1-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# fail TEXT: says what failed and where the scratch directory was kept.
fail() {
  echo "FAIL: $*" >&2
  echo "kept $scratch" >&2
  trap - EXIT
  exit 1
}
