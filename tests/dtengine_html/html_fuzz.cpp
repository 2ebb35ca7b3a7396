// libFuzzer target `html`: the lexer and the highlighter on any bytes. Checks, besides
// "no crash, no hang": the lexer reads the same wherever its input is split, verbatim pieces
// are their source bytes, the marked copy is the input plus mark-up, nothing lost; a page
// read for a search has the words the index reader gives it, and marking it with the ranges
// that search kept gives the same copy as walking it.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/html/html.h"
#include "platform/dtengine/html/html_lexer.h"
#include "platform/dtengine/html/page_words.h"
#include "platform/dtengine/tokenizer.h"

namespace {

using dtengine::TextPiece;
using namespace dtengine::html;

// Aborts with the failed condition's line, for libFuzzer to report.
#define check(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "html_fuzz: check failed: %s\n", #condition); \
      std::abort();                                               \
    }                                                             \
  } while (0)

struct Rendering : LexerHandler {
  std::string_view source;
  std::string rendered, titleText;
  uint64_t last = 0;
  void text(const TextPiece& piece, bool verbatim) override {
    check(piece.sourceBegin >= last && piece.sourceEnd > piece.sourceBegin);
    if (verbatim) {
      check(piece.sourceEnd <= source.size());
      check(source.substr(piece.sourceBegin, piece.sourceEnd - piece.sourceBegin) == piece.text);
    }
    last = piece.sourceEnd;
    rendered += piece.text;
  }
  void breakAt(uint64_t, bool block) override { rendered += block ? '#' : '|'; }
  void title(std::string_view t) override { titleText = t; }
};

Rendering lex(std::string_view input, Encoding encoding, size_t cut) {
  Rendering r;
  r.source = input;
  Lexer lexer(r, encoding);
  lexer.feed(input.substr(0, cut));
  lexer.feed(input.substr(cut));
  lexer.finish();
  return r;
}

// A file of the input named .htm, in a folder of this process's own.
std::string pageFile(std::string_view input) {
  // Never destroyed, so that the clean-up at exit can still use it.
  static const std::string* const folder = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "html_fuzz.XXXXXX").string());
    check(::mkdtemp(pattern->data()) != nullptr);
    return pattern;
  }();
  static const bool cleanup = (std::atexit([] { std::filesystem::remove_all(*folder); }), true);
  (void)cleanup;
  const std::string path = *folder + "/page.htm";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(input.size()));
  return path;
}

std::string readAll(int fd) {
  std::string out;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return out;
    out.append(buffer, static_cast<size_t>(got));
    at += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % size : 0;
  for (Encoding encoding : {Encoding::utf8, Encoding::windows1252}) {
    const Rendering whole = lex(input, encoding, size);
    const Rendering split = lex(input, encoding, cut);
    check(whole.rendered == split.rendered && whole.titleText == split.titleText);
  }
  decodeHtmlText(input, Encoding::utf8, true);
  detectEncoding(input);

  // Hits from the input's own bytes: a handful of positions, some past the end.
  std::vector<int32_t> hits;
  for (size_t i = 0; i < size && i < 16; ++i) hits.push_back(data[i] % 64);

  const int in = ::memfd_create("page", 0), out = ::memfd_create("marked", 0);
  check(in >= 0 && out >= 0);
  check(::write(in, data, size) == static_cast<ssize_t>(size) || size == 0);
  const std::string inputPath = "/proc/self/fd/" + std::to_string(in);
  struct Words : dtengine::ExtractSink {
    dtengine::Tokenizer tokenizer{nullptr};
    void title(std::string_view) override {}
    void property(std::string_view, std::string_view) override {}
    void piece(const TextPiece& piece) override { tokenizer.feed(piece); }
  } words;
  dtengine::htmlReader().extract(inputPath, words);
  words.tokenizer.finish();

  const bool ok = dtengine::writeHighlightedHtml(inputPath, hits, "\x01\x02", "\x03\x04", out);
  const std::string marked = readAll(out);
  ::close(in);
  ::close(out);
  check(ok || (size >= 2 && (input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF"))));
  // Bytes 1 to 4 come only from the mark-up there: without them the copy is the input, and
  // the marks pair up.
  if (ok && input.find_first_of("\x01\x02\x03\x04") == std::string_view::npos) {
    std::string stripped;
    bool open = false;
    for (size_t i = 0; i < marked.size(); ++i) {
      const char c = marked[i];
      if (c == '\x01' || c == '\x03') {
        check(i + 1 < marked.size() && marked[i + 1] == c + 1 && open == (c == '\x03'));
        open = !open;
        ++i;
      } else {
        stripped += c;
      }
    }
    check(!open && stripped == input);
  }

  // The search's reading of the page against the index's, and its kept ranges against a walk.
  const std::string page = pageFile(input);
  const dtengine::DocumentWords general = dtengine::readDocumentWords(page, true, nullptr);
  const dtengine::DocumentWords searched = dtengine::html::readPageWords(page, nullptr);
  check(searched.status == general.status && searched.words == general.words &&
        searched.titleWords == general.titleWords && searched.title == general.title &&
        searched.terms == general.terms);
  auto markPage = [&] {
    const int fd = ::memfd_create("marked", 0);
    check(fd >= 0);
    const bool marked = dtengine::writeHighlightedHtml(page, hits, "[", "]", fd);
    std::string bytes = marked ? readAll(fd) : "(failed)";
    ::close(fd);
    return bytes;
  };
  const std::string placed = markPage();
  dtengine::html::forgetPlacedPage();
  check(placed == markPage());
  return 0;
}
