// Extraction rates of the document readers, each reader's output run through the engine's
// tokenizer as an index run does: documents/s, MB/s of input, words/s, and pages/s for PDF,
// plus the peak memory of reading a thousand-page PDF. One line per figure.
//   formats_bench [FIXTURE_FOLDER] [SECONDS_PER_FILE]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dtengine/extract.h"
#include "platform/dtengine/formats/formats.h"
#include "platform/dtengine/tokenizer.h"

namespace {

using dtengine::ExtractSink;
using dtengine::TextPiece;

class CountingSink : public ExtractSink {
 public:
  CountingSink() : tokenizer_([this](const dtengine::Word&) { ++words; }) {}
  void title(std::string_view) override {}
  void property(std::string_view, std::string_view) override {}
  void piece(const TextPiece& piece) override {
    tokenizer_.feed(piece);
    if (piece.page > pages) pages = piece.page;
  }
  uint64_t words = 0;
  int32_t pages = 0;

 private:
  dtengine::Tokenizer tokenizer_;
};

void measure(const std::string& folder, const char* file, double seconds) {
  std::string path = folder + "/" + file;
  const dtengine::FormatReader* reader = dtengine::findReader(path);
  if (reader == nullptr) return;
  double megabytes = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  uint64_t runs = 0, words = 0, pages = 0;
  do {
    CountingSink sink;
    reader->extract(path, sink);
    words += sink.words;
    pages += sink.pages;
    ++runs;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("extract %-16s %8.1f docs/s %8.2f MB/s %10.0f words/s", file, runs / elapsed,
              runs * megabytes / elapsed, words / elapsed);
  if (pages > 0) std::printf(" %8.0f pages/s", pages / elapsed);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : KAVRA_FIXTURES;
  double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  for (const char* file : {"report.doc", "report.docx", "slides.ppt", "slides.pptx", "report.pdf", "pages-1000.pdf"})
    measure(folder, file, seconds);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("extract peak RSS %.1f MB (after the thousand-page PDF)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
