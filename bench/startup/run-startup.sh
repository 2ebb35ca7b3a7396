#!/usr/bin/env bash
# Start-up: dtengine's command line beside Xapian's quest, one query per process, on the HTML
# pages of the five manuals the peer benchmark uses; and the shared libraries each program
# and library loads. A search should load only what searching needs: the Office and PDF
# readers and their libraries come with the reader module, opened on first use.
#   bench/startup/run-startup.sh BUILD
# STARTUP_ROUNDS (default 5) sets the rounds of every query; STARTUP_KEEP=FOLDER keeps the
# corpus and the indexes there and reuses them.
set -euo pipefail
BUILD=$(cd "${1:?usage: run-startup.sh BUILD}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROUNDS=${STARTUP_ROUNDS:-5}
QUERIES=$HERE/../peers/queries.tsv
DTENGINE=$BUILD/bin/dtengine
QUEST=/usr/bin/quest
MANUALS=(python3.11-doc postgresql-doc-15 git-doc python-django-doc sqlite3-doc)

missing=()
for p in "${MANUALS[@]}" xapian-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

if [ -n "${STARTUP_KEEP:-}" ]; then
  WORK=$STARTUP_KEEP
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-startup-XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
fi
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
OURS=$WORK/ours
if [ ! -f "$OURS/kavra.idx" ] || [ "$DTENGINE" -nt "$OURS/kavra.idx" ]; then
  rm -rf "$OURS"
  find "$CORPUS" -type f -print0 | sort -z | xargs -0 "$DTENGINE" index "$OURS" > /dev/null
fi
XAPIAN=$WORK/xapian
if [ ! -d "$XAPIAN" ]; then
  omindex --db "$XAPIAN.new" --url / "$CORPUS" > /dev/null 2>&1
  mv "$XAPIAN.new" "$XAPIAN"
fi
echo "corpus: $(find "$CORPUS" -type f | wc -l) HTML pages (${MANUALS[*]})"

# One command per query, ten results each as quest shows by default, in Xapian's syntax for
# quest (rows it has no equivalent for are left out for both).
rm -f "$WORK"/*.cmd
kinds=()
while IFS=$'\t' read -r kind flags ours xapian; do
  case "$kind" in ''|'#'*) continue ;; esac
  [ "$xapian" = "-" ] && continue
  [ -f "$WORK/ours.$kind.cmd" ] || kinds+=("$kind")
  for file in "$WORK/ours.cmd" "$WORK/ours.$kind.cmd"; do
    printf '%s\tsearch\t%s\t%s\t--max\t10\t--flags\t%s\n' "$DTENGINE" "$OURS" "$ours" "$flags" >> "$file"
  done
  for file in "$WORK/quest.cmd" "$WORK/quest.$kind.cmd"; do
    printf '%s\t-d\t%s\t-m\t10\t%s\n' "$QUEST" "$XAPIAN" "$xapian" >> "$file"
  done
done < "$QUERIES"
printf '%s\t--help\n' "$DTENGINE" > "$WORK/ours-help.cmd"
printf '%s\t--help\n' "$QUEST" > "$WORK/quest-help.cmd"

echo "== --help, one process each ($((ROUNDS * 40)) runs)"
"$BUILD/bin/kavra-startup-bench" $((ROUNDS * 40)) "dtengine --help" "$WORK/ours-help.cmd" "quest --help" "$WORK/quest-help.cmd"
echo "== one query per process ($(wc -l < "$WORK/ours.cmd") queries, $ROUNDS rounds)"
"$BUILD/bin/kavra-startup-bench" "$ROUNDS" "dtengine search" "$WORK/ours.cmd" "quest" "$WORK/quest.cmd" | tee "$WORK/search.txt"
ours_ms=$(sed -n 's/^dtengine search: median \([0-9.]*\) ms.*/\1/p' "$WORK/search.txt")
quest_ms=$(sed -n 's/^quest: median \([0-9.]*\) ms.*/\1/p' "$WORK/search.txt")
awk -v o="$ours_ms" -v q="$quest_ms" 'BEGIN {
  printf "TARGET dtengine search one query per process at least 2x faster than quest at the median: %.2f ms beside %.2f ms (%.2fx): %s\n", o, q, q / o, (q >= 2 * o ? "met" : "MISSED") }'

# By kind of query: what the process does beyond starting (fuzzy and stemming expand over
# the word list in every new process).
echo "== one query per process, by kind (median, ours beside quest)"
for kind in "${kinds[@]}"; do
  "$BUILD/bin/kavra-startup-bench" "$ROUNDS" ours "$WORK/ours.$kind.cmd" quest "$WORK/quest.$kind.cmd" > "$WORK/kind.txt"
  printf "  %-9s %s ms beside %s ms\n" "$kind" "$(sed -n 's/^ours: median \([0-9.]*\) ms.*/\1/p' "$WORK/kind.txt")" \
    "$(sed -n 's/^quest: median \([0-9.]*\) ms.*/\1/p' "$WORK/kind.txt")"
done

# Shared libraries: what each file needs (ldd), and what a process really opens (the dynamic
# loader's own account), for a search and for reading a Word document.
echo "== shared libraries"
for file in "$DTENGINE" "$BUILD/lib/libdtengine.so" "$BUILD/lib/libsearch.so" "$BUILD/lib/liblumark.so" \
            "$BUILD/lib/libdtengine-readers.so" "$QUEST"; do
  printf "needed at load by %s: %d\n" "${file#"$BUILD/"}" "$(ldd "$file" | wc -l)"
done
loaded() { LD_DEBUG=files "$@" 2>&1 > /dev/null | grep -c 'calling init:' || true; }
query=$(cut -f3 "$WORK/ours.cmd" | head -1)
printf "opened by dtengine search: %d\n" "$(loaded "$DTENGINE" search "$OURS" "$query")"
printf "opened by quest: %d\n" "$(loaded "$QUEST" -d "$XAPIAN" "$query")"
docx=$HERE/../../tests/fixtures/documents/report.docx
printf "opened by dtengine text of a .docx (the reader module on first use): %d\n" "$(loaded "$DTENGINE" text "$docx")"
