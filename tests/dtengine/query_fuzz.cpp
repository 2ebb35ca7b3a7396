// Fuzzes the query language: any bytes parse (or fall back to natural language) within the
// bounds, and run as a search, with any flags and fuzziness, over a small real index and
// over a folder without an index.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/dtengine/dtengine.h"
#include "platform/dtengine/query_parser.h"

namespace {

namespace fs = std::filesystem;

std::string g_index, g_folder;

template <size_t N>
void copyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

void setUp() {
  std::string pattern = (fs::temp_directory_path() / "query-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) abort();
  fs::path root = pattern;
  g_folder = (root / "docs").string();
  g_index = (root / "index").string();
  fs::create_directories(g_folder);
  const char* texts[] = {
      "The kiwi fruit is green. Bananas are yellow; a banana and a kiwi.",
      "Apple pie with banana. War and peace by Tolstoy, 1869.",
      "bananna kiwo applies applied caf\xC3\xA9 na\xC3\xAFve \xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7",
      "kiwi kiwi. Peace and war; war and peace. Robert met Rupert.",
  };
  std::string list;
  for (size_t i = 0; i < std::size(texts); ++i) {
    fs::path file = fs::path(g_folder) / ("d" + std::to_string(i) + ".txt");
    std::ofstream(file) << texts[i];
    list += file.string() + "\r\n";
  }
  fs::path listFile = root / "list.lst";
  std::ofstream(listFile) << list;
  EngineStartInfo start{};
  start.structSize = sizeof start;
  int16_t status = -1;
  EngineStart(&start, &status);
  EngineIndexJob job{};
  job.structSize = sizeof job;
  copyField(job.indexFolder, g_index);
  job.actionCreate = job.actionAdd = 1;
  copyField(job.documents.listFile, listFile.string());
  EngineIndex(&job, &status);
  if (status != 0) abort();
}

void search(const std::string& query, int16_t flags, int16_t fuzziness, bool overIndex) {
  EngineResultItem items[4];
  EngineResultList list{items, nullptr, 4, 0};
  EngineSearchJob job{};
  job.structSize = sizeof job;
  job.requestText = query.c_str();
  job.indexFolder = overIndex ? g_index.c_str() : nullptr;
  copyField(job.folders.path, g_folder);
  job.results = &list;
  job.maxFiles = 4;
  job.searchFlags = flags;
  job.fuzziness = fuzziness;
  int16_t status = -1;
  EngineSearch(&job, &status);
  if (status != 0) abort();  // every query text gets an answer
  for (int32_t i = 0; i < list.count; ++i)
    for (int32_t h = 1; h < items[i].hitCount; ++h)
      if (items[i].hits[h] <= items[i].hits[h - 1]) abort();  // ascending, no repeats
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool natural : {false, true}) {
    dtengine::ParsedQuery query = dtengine::parseQuery(text, natural);
    if (query.root) (void)query.root->describe();
  }
  if (size < 2) return 0;
  // The first two bytes choose the flags and the fuzziness; the rest is the query (cut at a
  // NUL, as a C string would be).
  std::string query(text.substr(2));
  query = query.c_str();
  search(query, static_cast<int16_t>(data[0] & 15), static_cast<int16_t>(data[1] % 12), data[0] & 16);
  return 0;
}
