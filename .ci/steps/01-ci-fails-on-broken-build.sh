#!/usr/bin/env bash
# CI must stop at a failed step: a clone of the committed tree whose CMakeLists.txt is broken
# makes .ci/run fail in the first build step. The inner run skips this step, so nothing recurses.
set -euo pipefail
if [ -n "${QELCU_CI_INNER_RUN:-}" ]; then
  echo "skipped: this is the inner run of the check"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone -q "$PWD" "$tmp/tree"
echo 'this is not a cmake command (' >> "$tmp/tree/CMakeLists.txt"
status=0
(cd "$tmp/tree" && QELCU_CI_INNER_RUN=1 bash .ci/run) > "$tmp/log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  cat "$tmp/log"
  echo "error: .ci/run passed on a broken CMakeLists.txt"
  exit 1
fi
if ! grep -q '^== step 10-host-release.sh failed$' "$tmp/log"; then
  cat "$tmp/log"
  echo "error: .ci/run failed (status $status), but not at the broken configure of 10-host-release"
  exit 1
fi
echo ".ci/run stops with status $status at the broken configure, as it must"
