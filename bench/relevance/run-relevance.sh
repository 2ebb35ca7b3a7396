#!/usr/bin/env bash
# The relevance benchmark: the judged queries of bench/relevance/*.tsv on the Python 3.11,
# Django and Git manuals of Debian's packages, through our engine (both modes), Recoll and
# SQLite FTS5 on the same pages, and our query time in process and over HTTP.
#   bench/relevance/run-relevance.sh BUILD [--detail]
# RELEVANCE_CORPORA="git django" runs only those corpora; --detail prints every query's results.
set -euo pipefail
BUILD=$(cd "${1:?usage: run-relevance.sh BUILD [--detail]}" && pwd)
shift
HERE=$(cd "$(dirname "$0")" && pwd)

missing=()
for p in python3.11-doc python-django-doc git-doc recollcmd; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-relevance-XXXXXX")
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

DETAIL=()
[ "${1:-}" = "--detail" ] && DETAIL=(--detail)

# corpus NAME FOLDER [PATH TO LEAVE OUT]: the manual's HTML pages, published, indexed by
# Recoll, served by kavra-viewer and searched.
corpus() {
  local name=$1 folder=$2 leave=${3:-}
  [[ " ${RELEVANCE_CORPORA:-python django git} " == *" $name "* ]] || return 0
  local source=$WORK/source/$name site=$WORK/site/$name conf=$WORK/recoll/$name
  mkdir -p "$source" "$conf"
  (cd "$folder" && find . -name '*.html' -not -path "./${leave:-.none}/*" -exec cp --parents -t "$source" {} +)
  XDG_CONFIG_HOME="$WORK/profile" "$BUILD/bin/kavra-publish" "$source" "$site" --quiet
  echo "index size $name: $(du -skL "$site/index" | cut -f1) KB for $(du -sk "$source" | cut -f1) KB of pages"
  printf 'topdirs = %s\nindexedmimetypes = text/html\n' "$source" > "$conf/recoll.conf"
  recollindex -c "$conf" > "$conf/index.log" 2>&1

  "$BUILD/bin/kavra-viewer" "$site" --port 0 > "$WORK/serving" 2> "$WORK/viewer-stderr" &
  PID=$!
  for _ in $(seq 100); do
    grep -q '^Serving ' "$WORK/serving" 2>/dev/null && break
    sleep 0.05
  done
  local port
  port=$(sed -n 's|^Serving .* at http://127.0.0.1:\([0-9]*\)/$|\1|p' "$WORK/serving")
  [ -n "$port" ] || { echo "kavra-viewer did not start:"; cat "$WORK/viewer-stderr"; exit 1; }
  "$BUILD/bin/relevance_bench" --name "$name" --source "$source" --site "$site" \
    --judgments "$HERE/$name.tsv" --recoll-conf "$conf" --port "$port" "${DETAIL[@]}"
  kill "$PID"; wait "$PID" || true; PID=
}

corpus python /usr/share/doc/python3.11/html
corpus django /usr/share/doc/python-django-doc/html _modules
corpus git /usr/share/doc/git-doc
