#!/usr/bin/env bash
# ./run demo [--window]: publishes the sample site (examples/site) with hit highlighting into
# BUILD/demo-site and serves it with kavra-viewer on 127.0.0.1, port 8080 or the next free one;
# with --window in the desktop viewer window.
set -euo pipefail
BUILD=${1:?usage: demo.sh BUILD_FOLDER [--window]}
window=
case ${2:-} in
  "") ;;
  --window) window=--window ;;
  *) echo "usage: ./run demo [--window]" >&2; exit 2 ;;
esac
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SITE=$BUILD/demo-site

# A demo site of an older build, from before sites carried their marker, would be refused.
if [ -d "$SITE" ] && [ ! -f "$SITE/kavra-published.txt" ]; then rm -rf "$SITE"; fi
"$BUILD/bin/kavra-publish" "$ROOT/examples/site" "$SITE" --highlight

# A port that takes a connection is in use; the viewer says so too if it is taken meanwhile.
port=8080
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  port=$((port + 1))
  if [ "$port" -gt 8180 ]; then echo "demo: no free port from 8080 to 8180" >&2; exit 1; fi
done

if [ -n "$window" ]; then
  # The web view's sandbox refuses to run for root; the demo runs it without.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  cat <<TEXT

The viewer window shows the handbook. Search opens the search dialog (try: kiwi, or pick a
Type under the catalogue fields); its results window opens a document with a double-click,
and Next and Prev step through them. Closing the window stops the server.

TEXT
  exec "$BUILD/bin/kavra-viewer" "$SITE" --port "$port" --window
fi

cat <<TEXT

Open http://127.0.0.1:$port/ in a browser: the handbook's home page.
  http://127.0.0.1:$port/search.htm     the search form (try: kiwi w/5 frost, "male and female", Müller)
  http://127.0.0.1:$port/advanced.htm   the search with the catalogue fields Author, Type and Year
Ctrl-C stops the server.

TEXT
exec "$BUILD/bin/kavra-viewer" "$SITE" --port "$port"
