#include "platform/dtengine/text_reader.h"

#include <fstream>
#include <string>

#include "platform/dtengine/encoding.h"

namespace dtengine {

namespace {

// The first chunk is the head that decides the charset.
constexpr size_t kChunkBytes = kTextHeadBytes;

class TextReader final : public FormatReader {
 public:
  bool handlesExtension(std::string_view extension) const override { return extension == "txt"; }
  bool sniff(std::string_view head) const override { return looksLikeText(head); }
  ExtractResult extract(const std::string& path, ExtractSink& sink) const override;
};

// Reads the file chunk by chunk. UTF-8 chunks are cut at a character boundary and go out
// as they are (their byte ranges are exact); other charsets go out converted, one piece per
// chunk. Chunks join (joinsNext) so that a chunk boundary never splits a word.
ExtractResult TextReader::extract(const std::string& path, ExtractSink& sink) const {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {ExtractStatus::failed, "unreadable file"};
  std::string buffer(kChunkBytes, '\0');
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (in.bad()) return {ExtractStatus::failed, "read error"};
  size_t filled = static_cast<size_t>(in.gcount());
  std::string_view head(buffer.data(), filled);
  if (!looksLikeText(head)) return {ExtractStatus::unsupported, "binary file"};

  ByteOrderMark mark = detectByteOrderMark(head);
  bool atEnd = filled < buffer.size();
  Charset charset = textCharset(head, !atEnd);
  uint64_t offset = mark.length;  // file offset of buffer[start]
  size_t start = mark.length;
  std::string converted;
  while (true) {
    if (sink.stopRequested()) return {ExtractStatus::partial, "stopped"};
    std::string_view data(buffer.data() + start, filled - start);
    size_t usable = data.size();
    if (!atEnd) {
      if (charset == Charset::utf8) usable = utf8CompletePrefix(data);
      else if (charset == Charset::utf16le || charset == Charset::utf16be) usable &= ~size_t{1};
    }
    TextPiece piece;
    piece.sourceBegin = offset;
    piece.sourceEnd = offset + usable;
    piece.joinsNext = !atEnd;
    if (charset == Charset::utf8 && isValidUtf8(data.substr(0, usable))) {
      piece.text = data.substr(0, usable);
    } else {
      converted.clear();
      appendAsUtf8(converted, data.substr(0, usable), charset);
      piece.text = converted;
    }
    if (usable) sink.piece(piece);
    if (atEnd) break;
    // Keep the incomplete tail, refill the rest of the buffer.
    size_t tail = data.size() - usable;
    std::copy(data.begin() + usable, data.end(), buffer.begin());
    offset += usable;
    start = 0;
    in.read(buffer.data() + tail, static_cast<std::streamsize>(buffer.size() - tail));
    if (in.bad()) return {ExtractStatus::partial, "read error"};
    filled = tail + static_cast<size_t>(in.gcount());
    atEnd = filled < buffer.size();
  }
  return {};
}

}  // namespace

const FormatReader& textReader() {
  static const TextReader reader;
  return reader;
}

}  // namespace dtengine
