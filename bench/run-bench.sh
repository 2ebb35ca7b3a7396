#!/usr/bin/env bash
# ./run bench: the engine benchmark over the HTML of Debian's python3.11-doc package, then
# the document readers' and the highlighting filter's, the viewer's, a publish, and last our
# engine beside its peers (Xapian, Omega, Recoll) on five manuals.
#   bench/run-bench.sh BUILD_FOLDER [SECTION...]
# SECTION (engine, formats, filter, viewer, relevance, publish, peers, startup) runs only those;
# none: all.
set -euo pipefail
BUILD=${1:?usage: run-bench.sh BUILD_FOLDER [SECTION...]}
shift
SECTIONS=" ${*:-engine formats filter viewer relevance publish peers startup} "
wanted() { [[ $SECTIONS == *" $1 "* ]]; }
CORPUS=/usr/share/doc/python3.11/html

if ! dpkg-query -W -f='${Status}' python3.11-doc 2>/dev/null | grep -q 'install ok installed'; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3.11-doc
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavra-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
if wanted engine; then
  echo "== engine"
  "$BUILD/bin/dtengine_bench" "$CORPUS" "$WORK"
fi
if wanted formats; then
  echo "== document formats"
  "$BUILD/bin/formats_bench"
fi
if wanted filter; then
  echo "== highlighting filter"
  TMPDIR=$WORK "$BUILD/bin/lumark_bench"
fi
if wanted viewer; then
  echo "== viewer"
  "$(dirname "$0")/../hosts/viewer/bench/run-viewer-bench.sh" "$BUILD"
fi
if wanted relevance; then
  echo "== relevance (bench/relevance: our engine beside Recoll and SQLite FTS5)"
  "$(dirname "$0")/relevance/run-relevance.sh" "$BUILD"
fi

# A publish of the same corpus, end to end: numbering and copying with the links rewritten,
# reading titles, fields and abstracts, and the index through the plug-in. Its profile is a
# fresh one, so the user's PDF settings play no part.
if wanted publish; then
  echo "== publish"
  # The first publish, then the same again over it: a re-publish writes a whole new copy
  # beside the old one and removes the old one once the new one is current.
  summary() {
    awk -v what="$1" '
      $1 == "documents" { documents = $2 }
      $1 == "time" {
        gsub(/[(),]/, "")
        total = $2; copying = $5; extracting = $8; indexing = $11
      }
      END {
        if (total <= 0) { print "publish: no summary" > "/dev/stderr"; exit 1 }
        printf "%s documents: %d\n", what, documents
        printf "%s time: %.2f s\n", what, total
        printf "%s rate end to end: %.0f documents/s\n", what, documents / total
        printf "%s share copying: %.0f %%\n", what, 100 * copying / total
        printf "%s share extracting: %.0f %%\n", what, 100 * extracting / total
        printf "%s share indexing: %.0f %%\n", what, 100 * indexing / total
        printf "%s share other (pages, catalogue, switch): %.0f %%\n", what, 100 * (total - copying - extracting - indexing) / total
      }' "$2"
  }
  XDG_CONFIG_HOME="$WORK/publish-profile" "$BUILD/bin/kavra-publish" "$CORPUS" "$WORK/site" > "$WORK/publish.txt"
  summary publish "$WORK/publish.txt"
  XDG_CONFIG_HOME="$WORK/publish-profile" "$BUILD/bin/kavra-publish" "$CORPUS" "$WORK/site" > "$WORK/republish.txt"
  summary re-publish "$WORK/republish.txt"
fi

if wanted peers; then
  echo "== beside the peers"
  "$(dirname "$0")/peers/run-peers.sh" "$BUILD"
fi

if wanted startup; then
  echo "== start-up beside quest"
  "$(dirname "$0")/startup/run-startup.sh" "$BUILD"
fi
