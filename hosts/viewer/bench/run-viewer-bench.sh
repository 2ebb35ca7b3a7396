#!/usr/bin/env bash
# The viewer's benchmark: requests/s and p50/p99 latency over loopback.
#   hosts/viewer/bench/run-viewer-bench.sh BUILD [SITE [TERM]]
# 1. kavra-viewer alone: a small static page, a 100 KB document and the same as text.
# 2. The test filter of tests/viewer (when built): the document passed, and captured and
#    answered by the filter as the highlighting filter answers (its own head, the body in
#    blocks of 4 KB from the end of the request), the shape of a marked document without
#    the engine: what the server itself spends on a filtered, captured, self-answered page.
# 3. A site this script builds (the web-search fixture's documents, a 100 KB HTML page, an
#    index made by the engine), served with the build's libsearch.so and liblumark.so: a
#    search page, a static file, the 100 KB page plain and marked, and the marked/plain
#    ratio of the 100 KB page (target: at most 2). The ratio comes from short runs of the
#    plain and the marked page in turn, the median of their ratios, so that a change in the
#    computer's load between two long runs does not show as a change of the ratio.
# 4. With the test extension of tests/viewer (when built): a small page and a marked page from
#    one client beside clients that stopped reading large answers and a 30 s search.
# 5. SITE, a published site, with its own libraries (or the build's): a search for TERM and
#    its first document plain and marked.
# VIEWER_BENCH_REQUESTS, VIEWER_BENCH_CLIENTS and VIEWER_BENCH_PAIRS (the runs in turn for
# the ratio) change the counts; VIEWER_BENCH_PROFILE=1
# records a perf profile of the marked 100 KB page and prints its top entries.
set -euo pipefail
BUILD=$(cd "${1:?usage: run-viewer-bench.sh BUILD [SITE [TERM]]}" && pwd)
PUBLISHED=${2:-}
TERM_WORD=${3:-kiwi}
REQUESTS=${VIEWER_BENCH_REQUESTS:-5000}
CLIENTS=${VIEWER_BENCH_CLIENTS:-32}
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(cd "$HERE/../../.." && pwd)
VIEWER=$BUILD/bin/kavra-viewer
LOAD=$BUILD/bin/kavra-viewer-load
ENGINE=$BUILD/bin/dtengine
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-viewer-bench-XXXXXX")
PID=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
# The viewer, the engine and the filter keep their work files here.
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

# A site with a small page and a 100 KB document (document 0x15): a pangram in every
# paragraph, and "kiwi" in every twentieth.
SITE=$WORK/site
DOC=/docs/kvr00000/kvr00015.htm
mkdir -p "$SITE/docs"
cp -r "$SOURCE/tests/fixtures/site/docs/." "$SITE/docs/"
cp -r "$SOURCE/search/resources/site/." "$SITE/"
echo '<html><body><p>small page</p></body></html>' > "$SITE/page.htm"
{
  echo '<html><head><title>Bench document</title></head><body>'
  for i in $(seq 0 1270); do
    if [ $((i % 20)) -eq 0 ]; then
      echo "<p>The quick brown fox jumps over the lazy dog, paragraph $i, beside a kiwi vine.</p>"
    else
      echo "<p>The quick brown fox jumps over the lazy dog, paragraph $i of the bench.</p>"
    fi
  done
  echo '</body></html>'
} > "$SITE$DOC"
# The fixture's document table and the bench document.
sed '$d' "$SOURCE/tests/fixtures/site/kavra-site.json" | sed '$d' > "$SITE/kavra-site.json"
cat >> "$SITE/kavra-site.json" <<JSON
 ,{"number": 21, "url": "$DOC", "ext": "htm", "type": "text/html", "title": "Bench document",
   "abstract": "A hundred kilobytes of pangrams."}
 ]
}
JSON
"$ENGINE" index "$SITE/index" $(find "$SITE/docs" -type f | sort) > /dev/null
# The same bytes as text, which goes out with the charset of its first 64 KB.
TEXT=/bench.txt
cp "$SITE$DOC" "$SITE$TEXT"
DOC_BYTES=$(stat -c %s "$SITE$DOC")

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

# load_pair LABEL ARGS...: the same requests from one client (latency) and from many (rate).
load_pair() {
  local label=$1; shift
  "$LOAD" --port "$PORT" --clients 1 --requests "$(( REQUESTS / 5 ))" --label "$label, 1 client" "$@"
  "$LOAD" --port "$PORT" --clients "$CLIENTS" --requests "$REQUESTS" --label "$label, $CLIENTS clients" "$@"
}

echo "== no filter"
start_viewer "$SITE" --no-extension --no-filter
load_pair "static small page" --url /page.htm
load_pair "100 KB document" --url "$DOC"
load_pair "100 KB text file" --url "$TEXT"
load_pair "100 KB document, a connection each" --url "$DOC" --close
stop_viewer

if [ -f "$BUILD/lib/libviewer_test_filter.so" ]; then
  echo "== the test filter: every request through it, one at a time"
  start_viewer "$SITE" --no-extension --filter "$BUILD/lib/libviewer_test_filter.so"
  load_pair "100 KB document, passed" --url "$DOC"
  load_pair "100 KB document, passed, a connection each" --url "$DOC" --close
  load_pair "100 KB document, captured and answered by the filter" --url "$DOC?tf=hold"
  stop_viewer
fi

# The mark-up of the site's search page, as its result links carry it.
PREFIX='%3ca+name%3d%22hit%25%25ThisHit%25%25%22%3e%3c%2fa%3e%3cb+style%3d%22color%3a%23FF0000%22%3e'
SUFFIX='%3c%2fb%3e'
marked_url() { echo "$DOC?lmfilter_terms=$1&lmfilter_prefix=$PREFIX&lmfilter_suffix=$SUFFIX&lmfilter_flags=0&lmfilter_fuzzy=0"; }

echo "== a built site ($(( DOC_BYTES / 1024 )) KB document) with the build's libsearch.so and liblumark.so"
start_viewer "$SITE" --extension "$BUILD/lib/libsearch.so" --filter "$BUILD/lib/liblumark.so"
load_pair "search page for $TERM_WORD" --url "/search.dll?SearchEx?q=$TERM_WORD&lmfilter_prefix=$PREFIX" --expect "The search for"
load_pair "static small page" --url /page.htm
load_pair "100 KB document, plain" --url "$DOC"
load_pair "100 KB document, plain, a connection each" --url "$DOC" --close
PAIRS=${VIEWER_BENCH_PAIRS:-7}
# one_p50 ARGS...: the p50 of a short run from one client.
one_p50() {
  "$LOAD" --port "$PORT" --clients 1 --requests "$(( REQUESTS / 25 > 20 ? REQUESTS / 25 : 20 ))" "$@" |
    sed -n 's/.* p50 \([0-9.]*\) ms.*/\1/p'
}
for word in kiwi fox; do
  hits=$(grep -o -i "\b$word\b" "$SITE$DOC" | wc -l)
  load_pair "100 KB document, $hits hits of $word marked" --url "$(marked_url $word)" --expect 'name="hit1"'
  for _ in $(seq "$PAIRS"); do
    plain=$(one_p50 --url "$DOC")
    marked=$(one_p50 --url "$(marked_url $word)" --expect 'name="hit1"')
    echo "$plain $marked"
  done > "$WORK/pairs"
  sort -n -k1,1 "$WORK/pairs" | awk '{ print $1 }' > "$WORK/plain"
  sort -n -k2,2 "$WORK/pairs" | awk '{ print $2 }' > "$WORK/marked"
  awk '{ print $2 / $1 }' "$WORK/pairs" | sort -g > "$WORK/ratios"
  middle=$(( (PAIRS + 1) / 2 ))
  printf "marked/plain ratio, 100 KB document, %d hits of %s (p50, 1 client on one connection, median of %d runs in turn: %s ms marked, %s ms plain): %.2f (target <= 2)\n" \
    "$hits" "$word" "$PAIRS" "$(sed -n "${middle}p" "$WORK/marked")" "$(sed -n "${middle}p" "$WORK/plain")" \
    "$(sed -n "${middle}p" "$WORK/ratios")"
done
if [ "${VIEWER_BENCH_PROFILE:-0}" = 1 ] && command -v perf > /dev/null; then
  echo "== where the time of a marked 100 KB document goes (perf, kavra-viewer, 1 client)"
  "$LOAD" --port "$PORT" --clients 1 --requests 1000000 --url "$(marked_url kiwi)" > /dev/null 2>&1 &
  load_pid=$!
  if perf record -q -g -o "$WORK/perf.data" -p "$PID" -- sleep 4 > /dev/null 2> "$WORK/perf.err"; then
    perf report -i "$WORK/perf.data" --stdio --no-children --percent-limit 1.5 --sort dso,symbol 2> /dev/null |
      grep -E "^ +[0-9.]+%" | cut -c1-160 | sed "s/ *$//" | head -40
  else
    echo "perf cannot record here:"; tail -3 "$WORK/perf.err"
  fi
  kill "$load_pid" 2> /dev/null || true; wait "$load_pid" 2> /dev/null || true
fi
stop_viewer

if [ -f "$BUILD/lib/libviewer_test_extension.so" ]; then
  # Nobody waits behind one client or one search: clients that stopped reading a 24 MB file
  # and a 3 MB marked page, and a call of the extension that takes 30 s (the test extension
  # of tests/viewer), while one client asks for pages.
  echo "== beside stalled clients and a slow search (the build's liblumark.so, the test extension)"
  head -c $(( 24 * 1024 * 1024 )) /dev/zero > "$SITE/big.bin"
  BIG_PAGE=/docs/kvr00000/big-page.htm
  { echo '<html><body>'; for i in $(seq 0 40000); do echo "<p>Paragraph $i of a long page, beside a kiwi vine.</p>"; done
    echo '</body></html>'; } > "$SITE$BIG_PAGE"
  start_viewer "$SITE" --extension "$BUILD/lib/libviewer_test_extension.so" --filter "$BUILD/lib/liblumark.so"
  STALLS=(--stall /big.bin --stall "$BIG_PAGE?lmfilter_terms=kiwi" --stall "/search.dll?sleep=30000")
  "$LOAD" --port "$PORT" --clients 1 --requests "$(( REQUESTS / 5 ))" --label "static small page, 1 client, beside them" \
    --url /page.htm "${STALLS[@]}"
  "$LOAD" --port "$PORT" --clients 1 --requests "$(( REQUESTS / 5 ))" --label "100 KB document marked, 1 client, beside them" \
    --url "$(marked_url kiwi)" --expect 'name="hit1"' "${STALLS[@]}"
  stop_viewer
fi

if [ -n "$PUBLISHED" ]; then
  echo "== $PUBLISHED with its own libraries"
  start_viewer "$PUBLISHED"
  # The first document of its table.
  FIRST=$(grep -o '"url": *"[^"]*"' "$PUBLISHED/kavra-site.json" 2> /dev/null | head -1 | sed 's/.*"\(\/[^"]*\)"$/\1/' || true)
  load_pair "search page for $TERM_WORD" --url "/search.dll?SearchEx?q=$TERM_WORD" --expect "The search for"
  if [ -n "$FIRST" ]; then
    load_pair "$FIRST, plain, a connection each" --url "$FIRST" --close
    load_pair "$FIRST, marked" --url "$FIRST?lmfilter_terms=$TERM_WORD&lmfilter_flags=0&lmfilter_fuzzy=0" --expect "hit"
  fi
  stop_viewer
fi
