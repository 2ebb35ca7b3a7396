#!/usr/bin/env bash
# Our engine beside its peers, on the HTML of five of Debian's manuals (python3.11-doc,
# postgresql-doc-15, git-doc, python-django-doc, sqlite3-doc), every figure next to the
# peer's from the same run:
#   1. index runs: ours (every core), Xapian's omindex, Recoll's recollindex: time, peak
#      memory, index size;
#   2. queries in process at 1x and 4x the corpus (four copies of every page): ours beside
#      python3-xapian on omindex's database, query by query in turn (kavra-peer-bench);
#      the fuzzy expansions;
#   3. result pages over HTTP: a site published with the defaults (fuzzy level 2) in
#      kavra-viewer beside Omega's CGI (python3's http.server runs it), and Omega run alone;
#   4. marked documents of 1-2.6 MB beside their plain fetch.
# Lines starting with "TARGET" carry a target and whether it is met.
#   bench/peers/run-peers.sh BUILD
# PEERS_ROUNDS (default 7) sets the rounds of every query; PEERS_KEEP=FOLDER keeps the
# work (corpus, indexes, site) there and reuses the peers' indexes of an earlier run.
set -euo pipefail
BUILD=$(cd "${1:?usage: run-peers.sh BUILD}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROUNDS=${PEERS_ROUNDS:-7}
BENCH=$BUILD/bin/kavra-peer-bench
LOAD=$BUILD/bin/kavra-viewer-load
QUERIES=$HERE/queries.tsv
MANUALS=(python3.11-doc postgresql-doc-15 git-doc python-django-doc sqlite3-doc)
PEERS=(xapian-tools python3-xapian xapian-omega recoll bc curl)

missing=()
for p in "${MANUALS[@]}" "${PEERS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

if [ -n "${PEERS_KEEP:-}" ]; then
  WORK=$PEERS_KEEP
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-peers-XXXXXX")
fi
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
  [ -z "${PEERS_KEEP:-}" ] && rm -rf "$WORK"
  return 0
}
trap cleanup EXIT
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

# The corpus: every HTML page of the manuals, linked (or copied) into one folder per package.
CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  mkdir -p "$CORPUS.new"
  for p in "${MANUALS[@]}"; do
    mkdir -p "$CORPUS.new/$p"
    dpkg -L "$p" | grep -E '\.html?$' | while IFS= read -r f; do
      if [ -f "$f" ] && [ ! -L "$f" ]; then printf '%s\n' "${f#/}"; fi
    done > "$WORK/list.$p"
    (cd / && xargs -d '\n' cp -l --parents -t "$CORPUS.new/$p" < "$WORK/list.$p" 2> /dev/null ||
      xargs -d '\n' cp --parents -t "$CORPUS.new/$p" < "$WORK/list.$p")
  done
  mv "$CORPUS.new" "$CORPUS"
fi
# Four times the corpus: four copies of every page, in four folders.
CORPUS4=$WORK/corpus4
if [ ! -d "$CORPUS4" ]; then
  mkdir -p "$CORPUS4.new"
  for copy in 1 2 3 4; do cp -al "$CORPUS" "$CORPUS4.new/copy$copy" 2> /dev/null || cp -a "$CORPUS" "$CORPUS4.new/copy$copy"; done
  mv "$CORPUS4.new" "$CORPUS4"
fi
find "$CORPUS" -type f | sort > "$WORK/corpus.lst"
find "$CORPUS4" -type f | sort > "$WORK/corpus4.lst"
PAGES=$(wc -l < "$WORK/corpus.lst")
MB=$(du -sb "$CORPUS" | awk '{ printf "%.1f", $1 / 1e6 }')
echo "corpus: $PAGES HTML pages, $MB MB (${MANUALS[*]}); 4x: $(wc -l < "$WORK/corpus4.lst") pages"

size_mb() { du -sb "$1" | awk '{ printf "%.1f", $1 / 1e6 }'; }
# timed LABEL FOLDER COMMAND...: runs an index run, prints its time, peak memory and size.
timed() {
  local label=$1 folder=$2; shift 2
  "$BENCH" time "$WORK/time.txt" "$@" > "$WORK/run.log" 2>&1 || { echo "$label failed:"; tail -5 "$WORK/run.log"; exit 1; }
  read -r seconds rss < "$WORK/time.txt"
  printf "index run %s: %.2f s, %.0f pages/s, peak RSS %.0f MiB, index %s MB\n" "$label" "$seconds" \
    "$(echo "$PAGES / $seconds" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$(size_mb "$folder")"
  echo "$seconds"  > "$WORK/seconds.$label"
}

echo "== index runs (1x)"
rm -rf "$WORK/ours1x"
timed ours "$WORK/ours1x" "$BENCH" index "$WORK/ours1x" "$WORK/corpus.lst"
XAPIAN=$WORK/omega/corpus
if [ -z "${PEERS_KEEP:-}" ] || [ ! -d "$XAPIAN" ]; then
  rm -rf "$WORK/omega" && mkdir -p "$WORK/omega"
  timed omindex "$XAPIAN" omindex --db "$XAPIAN" --url / "$CORPUS"
else
  echo "index run omindex: kept from an earlier run"
fi
RECOLL=$WORK/recoll
if [ -z "${PEERS_KEEP:-}" ] || [ ! -d "$RECOLL/xapiandb" ]; then
  rm -rf "$RECOLL" && mkdir -p "$RECOLL"
  printf 'topdirs = %s\nloglevel = 1\n' "$CORPUS" > "$RECOLL/recoll.conf"
  timed recollindex "$RECOLL/xapiandb" recollindex -c "$RECOLL"
else
  echo "index run recollindex: kept from an earlier run"
fi
for peer in omindex recollindex; do
  [ -f "$WORK/seconds.$peer" ] && printf "index run speed: ours %.1fx %s's\n" \
    "$(echo "$(cat "$WORK/seconds.$peer") / $(cat "$WORK/seconds.ours")" | bc -l)" "$peer"
done

echo "== 4x the corpus"
rm -rf "$WORK/ours4x"
timed ours-4x "$WORK/ours4x" "$BENCH" index "$WORK/ours4x" "$WORK/corpus4.lst"
XAPIAN4=$WORK/omega/corpus4
[ -d "$XAPIAN4" ] || xapian-compact "$XAPIAN" "$XAPIAN" "$XAPIAN" "$XAPIAN" "$XAPIAN4" > /dev/null

echo "== queries in process"
"$BENCH" search 1x "$WORK/ours1x" "$XAPIAN" "$QUERIES" "$ROUNDS"
"$BENCH" search 4x "$WORK/ours4x" "$XAPIAN4" "$QUERIES" "$ROUNDS"

# A site published with the defaults (fuzzy level 2), its hits marked.
echo "== result pages over HTTP"
SITE=$WORK/site
rm -rf "$SITE"
XDG_CONFIG_HOME="$WORK/profile" "$BUILD/bin/kavra-publish" "$CORPUS" "$SITE" --highlight --quiet
"$BUILD/bin/kavra-viewer" "$SITE" --port 0 > "$WORK/viewer.out" 2> "$WORK/viewer.err" &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^Serving ' "$WORK/viewer.out" 2> /dev/null && break; sleep 0.05; done
OUR_PORT=$(sed -n 's|^Serving .* at http://127.0.0.1:\([0-9]*\)/$|\1|p' "$WORK/viewer.out")
[ -n "$OUR_PORT" ] || { echo "kavra-viewer did not start:"; cat "$WORK/viewer.err"; exit 1; }
# Omega: its CGI under python3's http.server, the omindex database as "corpus".
mkdir -p "$WORK/www/cgi-bin" "$WORK/omega-log"
ln -sf /usr/lib/cgi-bin/omega/omega "$WORK/www/cgi-bin/omega"
printf 'database_dir %s\ntemplate_dir /usr/share/xapian-omega/templates\nlog_dir %s\n' \
  "$WORK/omega" "$WORK/omega-log" > "$WORK/omega.conf"
OMEGA_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$WORK/www" && OMEGA_CONFIG_FILE=$WORK/omega.conf exec /usr/bin/python3 -m http.server --cgi --bind 127.0.0.1 "$OMEGA_PORT" \
  > "$WORK/omega-server.log" 2>&1) &
PIDS+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$OMEGA_PORT/" 2> /dev/null && break; sleep 0.05; done
"$BENCH" http "$OUR_PORT" "$OMEGA_PORT" "$QUERIES" "$ROUNDS"
# Omega's own share: the CGI run alone, without the server, for the same queries.
OMEGA_CONFIG_FILE=$WORK/omega.conf /usr/bin/python3 - "$QUERIES" "$ROUNDS" <<'PY'
import os, subprocess, sys, time, urllib.parse
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
times = []
for _ in range(int(sys.argv[2])):
    for kind, flags, ours, xapian in rows:
        query = ours if xapian == "-" else xapian
        env = dict(os.environ, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="GET", QUERY_STRING=urllib.parse.urlencode(
            {"DB": "corpus", "P": query, "DEFAULTOP": "or" if int(flags) & 8 else "and"}))
        start = time.perf_counter()
        subprocess.run(["/usr/lib/cgi-bin/omega/omega"], env=env, stdout=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
times.sort()
print("Omega's CGI run alone (no HTTP server): p50 %.2f ms, p95 %.2f ms" % (times[len(times) // 2], times[int(0.95 * (len(times) - 1) + 0.5)]))
PY

# Marked documents: the pages of 1-2.6 MB, each plain and marked in turn on a kept-alive
# connection, as a result link opens them (the query word, the site's mark-up, without and
# with fuzzy); the median of the ratios of short runs.
echo "== marked documents of 1-2.6 MB"
PREFIX='%3ca+name%3d%22hit%25%25ThisHit%25%25%22%3e%3c%2fa%3e%3cb+style%3d%22color%3a%23FF0000%22%3e'
SUFFIX='%3c%2fb%3e'
one_p50() { "$LOAD" --port "$OUR_PORT" --clients 1 --requests 15 "$@" | sed -n 's/.* p50 \([0-9.]*\) ms.*/\1/p'; }
find -L "$SITE/docs" -name '*.htm*' -size +1000k -size -2600k | sort | head -6 > "$WORK/large.lst"
ratios=()
while IFS= read -r page; do
  url=${page#"$SITE"}
  word=
  for w in table function command value python; do grep -qiw "$w" "$page" && { word=$w; break; }; done
  [ -n "$word" ] || continue
  hits=$(grep -oiw "$word" "$page" | wc -l)
  for fuzzy in 0 1; do
    marked="$url?lmfilter_terms=$word&lmfilter_prefix=$PREFIX&lmfilter_suffix=$SUFFIX&lmfilter_flags=$fuzzy&lmfilter_fuzzy=2"
    for _ in 1 2 3 4 5; do
      plain=$(one_p50 --url "$url")
      mark=$(one_p50 --url "$marked" --expect 'name="hit1"')
      echo "$plain $mark"
    done > "$WORK/pairs"
    ratio=$(awk '{ print $2 / $1 }' "$WORK/pairs" | sort -g | sed -n 3p)
    plain=$(awk '{ print $1 }' "$WORK/pairs" | sort -g | sed -n 3p)
    mark=$(awk '{ print $2 }' "$WORK/pairs" | sort -g | sed -n 3p)
    printf "  %s (%.1f MB, about %d hits of %s, fuzzy %s): plain %s ms, marked %s ms, ratio %.2f\n" "$(basename "$page")" \
      "$(awk -v b="$(stat -c %s "$page")" 'BEGIN { print b / 1e6 }')" "$hits" "$word" "$([ $fuzzy = 1 ] && echo on || echo off)" "$plain" "$mark" "$ratio"
    ratios+=("$ratio")
  done
done < "$WORK/large.lst"
if [ ${#ratios[@]} -gt 0 ]; then
  worst=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)
  middle=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n "$(( (${#ratios[@]} + 1) / 2 ))p")
  printf "TARGET marked/plain, pages of 1-2.6 MB: median %.2f, worst %.2f (at most 3): %s\n" "$middle" "$worst" \
    "$(awk -v w="$worst" 'BEGIN { print (w <= 3 ? "met" : "MISSED") }')"
fi
