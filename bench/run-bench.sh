#!/usr/bin/env bash
# ./run bench: the engine benchmark over the HTML of Debian's python3.11-doc package, then
# the document readers' and the highlighting filter's.
#   bench/run-bench.sh BUILD_FOLDER
set -euo pipefail
BUILD=${1:?usage: run-bench.sh BUILD_FOLDER}
CORPUS=/usr/share/doc/python3.11/html

if ! dpkg-query -W -f='${Status}' python3.11-doc 2>/dev/null | grep -q 'install ok installed'; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3.11-doc
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
echo "== engine"
"$BUILD/bin/dtengine_bench" "$CORPUS" "$WORK"
if [ -x "$BUILD/bin/formats_bench" ]; then
  echo "== document readers"
  "$BUILD/bin/formats_bench"
fi
if [ -x "$BUILD/bin/lumark_bench" ]; then
  echo "== highlighting filter"
  TMPDIR=$WORK "$BUILD/bin/lumark_bench"
fi
