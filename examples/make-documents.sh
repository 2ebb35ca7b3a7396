#!/usr/bin/env bash
# Makes the generated documents of the sample site (examples/site) from the sources in
# examples/site-sources, and checks that each stays small. Run it by hand after changing a
# source and commit the results; the build, ./run and the tests only read the committed files.
#
#   documents/orchard-planning.docx   Word, from orchard-planning.html
#   documents/kiwi-talk.pptx          PowerPoint with speaker notes, from kiwi-talk.fodp
#   documents/greenhouse-report.pdf   PDF of several pages, from greenhouse-report.html
#   orchard-visit.html                the Windows-1252 page, from its UTF-8 source
#   images/espalier.png               the pruning page's figure, from espalier.svg
#
# Author is written as the document's author; Type and Year as custom properties of those
# names (for the PDF: entries of its document information dictionary).
#
# Needs LibreOffice (soffice), iconv, rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/site-sources
site=$here/site
max_bytes=$((200 * 1024))

for tool in soffice iconv rsvg-convert python3; do
  command -v "$tool" >/dev/null || { echo "make-documents: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# office FORMAT FILE [OPTION...]: converts FILE into $work. A private LibreOffice profile
# avoids the first-start wizard and leaves the user's own profile alone.
office() {
  local format=$1 file=$2
  shift 2
  soffice -env:UserInstallation="file://$work/profile" --headless --norestore "$@" \
    --convert-to "$format" --outdir "$work" "$file" >"$work/soffice.log" 2>&1 ||
    { cat "$work/soffice.log" >&2; exit 1; }
}
# HTML opens as a Writer document with a real page, not as a web page, so that tables
# take the width of the page.
as_writer=(--infilter="HTML (StarWriter)")

mkdir -p "$site/documents" "$site/images"

office 'docx:MS Word 2007 XML' "$src/orchard-planning.html" "${as_writer[@]}"
cp "$work/orchard-planning.docx" "$site/documents/"

office pptx "$src/kiwi-talk.fodp"
cp "$work/kiwi-talk.pptx" "$site/documents/"

office pdf "$src/greenhouse-report.html" "${as_writer[@]}"
# LibreOffice writes only the standard information entries; Type and Year are added by an
# incremental update, which leaves every byte LibreOffice wrote in place.
python3 - "$work/greenhouse-report.pdf" "$site/documents/greenhouse-report.pdf" Type=Fruit Year=2003 <<'PY'
import re, sys
source, target, *pairs = sys.argv[1:]
data = open(source, "rb").read()

def pdf_string(text):
    if text.isascii():
        return b"(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)").encode() + b")"
    return b"<FEFF" + text.encode("utf-16-be").hex().upper().encode() + b">"

prev = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
trailer = data[data.rindex(b"trailer"):]
info = re.search(rb"/Info\s+(\d+)\s+(\d+)\s+R", trailer)
if not info:
    sys.exit("make-documents: the PDF has no document information dictionary")
number, generation = int(info.group(1)), int(info.group(2))
body = re.search(rb"\b%d\s+%d\s+obj\s*(<<.*?>>)\s*endobj" % (number, generation), data, re.S).group(1)
extra = b"".join(b"/" + key.encode() + pdf_string(value)
                 for key, value in (pair.split("=", 1) for pair in pairs))
body = body[:body.rindex(b">>")] + extra + b">>"

keep = b"".join(m.group(0) for m in re.finditer(rb"/(?:Size\s+\d+|Root\s+\d+\s+\d+\s+R|ID\s*\[[^\]]*\])", trailer))
if not data.endswith(b"\n"):
    data += b"\n"
offset = len(data)
update = b"%d %d obj\n%s\nendobj\n" % (number, generation, body)
xref = offset + len(update)
update += b"xref\n%d 1\n%010d %05d n \n" % (number, offset, generation)
update += b"trailer\n<<%s/Info %d %d R/Prev %d>>\nstartxref\n%d\n%%%%EOF\n" % (keep, number, generation, prev, xref)
open(target, "wb").write(data + update)
PY

iconv -f UTF-8 -t WINDOWS-1252 "$src/orchard-visit.html" >"$site/orchard-visit.html"

rsvg-convert "$src/espalier.svg" -o "$site/images/espalier.png"

status=0
for file in documents/orchard-planning.docx documents/kiwi-talk.pptx documents/greenhouse-report.pdf \
            orchard-visit.html images/espalier.png; do
  size=$(stat -c %s "$site/$file")
  printf '%8d  %s\n' "$size" "$file"
  if [ "$size" -ge "$max_bytes" ]; then
    echo "make-documents: $file is larger than $max_bytes bytes" >&2
    status=1
  fi
done
exit $status
