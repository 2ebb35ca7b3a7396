#include "platform/dtengine/text_kind.h"

#include "platform/dtengine/byte_scan.h"

namespace dtengine {

bool looksLikeText(std::string_view head) {
  if (detectByteOrderMark(head).length) return true;
  const scan::ControlCount count = scan::countControls(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  if (count.nul) return false;
  // A few stray control characters happen in real text files; more is binary.
  if (count.controls * 100 > head.size() * 2) return false;
  // Windows-1252 leaves five bytes undefined; text that holds one must be UTF-8.
  bool windows1252 = !scan::hasUndefinedWindows1252(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  return windows1252 || isValidUtf8(head, true);
}

Charset textCharset(std::string_view head, bool moreFollows) {
  const ByteOrderMark mark = detectByteOrderMark(head);
  if (mark.length) return mark.charset;
  return guessCharset(head.substr(0, kTextHeadBytes), moreFollows || head.size() > kTextHeadBytes);
}

}  // namespace dtengine
