#!/bin/sh
# The manual page renders without a warning. Exits with 77 (skipped) when
# man is missing.
#
#   man_page_test.sh PAGE
command -v man >/dev/null || { echo "skipped: man is missing"; exit 77; }
warnings=$(man --warnings -l "$1" 2>&1 >/dev/null) || { echo "man failed: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
