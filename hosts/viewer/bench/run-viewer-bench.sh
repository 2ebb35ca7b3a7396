#!/usr/bin/env bash
# The viewer's benchmark: requests/s and p50/p99 latency over loopback for a static file, a
# 100 KB document served plain, the same document through a filter that captures it and
# answers itself (the shape of a marked document), and, for a published site given as the
# second argument, a search page and a marked document through the real libraries.
#   hosts/viewer/bench/run-viewer-bench.sh BUILD [PUBLISHED_SITE [TERM]]
set -euo pipefail
BUILD=${1:?usage: run-viewer-bench.sh BUILD [PUBLISHED_SITE [TERM]]}
PUBLISHED=${2:-}
TERM_WORD=${3:-fox}
REQUESTS=${VIEWER_BENCH_REQUESTS:-5000}
CLIENTS=${VIEWER_BENCH_CLIENTS:-32}
VIEWER=$BUILD/bin/kavra-viewer
LOAD=$BUILD/bin/kavra-viewer-load
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-viewer-bench-XXXXXX")
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A site with a small page and a 100 KB document.
mkdir -p "$WORK/site/docs/kvr00000"
echo '<html><body><p>small page</p></body></html>' > "$WORK/site/page.htm"
DOCUMENT=$WORK/site/docs/kvr00000/kvr00001.htm
echo '<html><head><title>Bench document</title></head><body>' > "$DOCUMENT"
for i in $(seq 0 1270); do
  echo "<p>The quick brown fox jumps over the lazy dog, paragraph $i of the bench.</p>"
done >> "$DOCUMENT"
echo '</body></html>' >> "$DOCUMENT"

# start_viewer SITE ARGS...: starts kavra-viewer on a free port; sets PID and PORT.
start_viewer() {
  local site=$1; shift
  "$VIEWER" "$site" --port 0 "$@" > "$WORK/serving" 2> "$WORK/stderr" &
  PID=$!
  for _ in $(seq 100); do
    grep -q '^Serving ' "$WORK/serving" 2>/dev/null && break
    sleep 0.05
  done
  PORT=$(sed -n 's|^Serving .* at http://127.0.0.1:\([0-9]*\)/$|\1|p' "$WORK/serving")
  [ -n "$PORT" ] || { echo "kavra-viewer did not start:"; cat "$WORK/stderr"; exit 1; }
}
stop_viewer() { kill "$PID"; wait "$PID" || true; PID=; }
load() { "$LOAD" --port "$PORT" --clients "$CLIENTS" --requests "$REQUESTS" "$@"; }

# load_pair LABEL ARGS...: the same requests from one client (latency) and from many (rate).
load_pair() {
  local label=$1; shift
  "$LOAD" --port "$PORT" --clients 1 --requests "$(( REQUESTS / 5 ))" --label "$label, 1 client" "$@"
  "$LOAD" --port "$PORT" --clients "$CLIENTS" --requests "$REQUESTS" --label "$label, $CLIENTS clients" "$@"
}

DOC=/docs/kvr00000/kvr00001.htm
echo "== no filter"
start_viewer "$WORK/site" --no-extension --no-filter
load_pair "static small page" --url /page.htm
load_pair "100 KB document" --url "$DOC"
load_pair "100 KB document, a connection each" --url "$DOC" --close
stop_viewer

if [ -f "$BUILD/lib/libviewer_test_filter.so" ]; then
  echo "== the test filter: every request through it, one at a time"
  start_viewer "$WORK/site" --no-extension --filter "$BUILD/lib/libviewer_test_filter.so"
  load_pair "100 KB document, passed" --url "$DOC"
  load_pair "100 KB document, captured and answered by the filter" --url "$DOC?tf=capture"
  stop_viewer
fi

if [ -n "$PUBLISHED" ]; then
  echo "== $PUBLISHED with its own libraries"
  start_viewer "$PUBLISHED"
  load_pair "search page" --url "/search.dll?SearchEx?q=$TERM_WORD"
  load_pair "document, plain, a connection each" --url "$DOC" --close
  load_pair "document, marked" --url "$DOC?lmfilter_terms=$TERM_WORD&lmfilter_flags=0&lmfilter_fuzzy=0"
  stop_viewer
fi
