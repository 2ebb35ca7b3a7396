/*
 * Builds a small searchable site on disk and plays the viewer's document table over it.
 * FixtureSite copies the documents, has the engine index them, optionally writes the catalogue
 * into the index folder, and then loads the table. The order matters: BuildIndex creates the
 * folder that WriteCatalogue writes to. Setup failures are thrown as exceptions. Afterwards
 * DocumentTable answers for one selected document at a time, held in current_.
 */
#include "tests/websearch/site_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "hosts/publisher/catalog_writer.h"
#include "platform/dtengine/dtengine.h"

namespace fs = std::filesystem;

namespace websearch {

namespace {

nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return nlohmann::json::parse(in);
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // A text of exactly N bytes is refused as well, because the last byte must stay zero to end the
  // string: a field of 8 takes at most 7.
  if (text.size() >= N) throw std::runtime_error("too long for an engine field: " + text);
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace

void BuildIndex(const std::string& root, const std::string& work) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root + "docs"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  const std::string list = work + "/files.lst";
  {
    // The inner block closes the file, so the whole list is on disk before the engine reads it.
    std::ofstream out(list);
    for (const std::string& file : files) out << file << "\n";
  }

  EngineStartInfo start{};
  start.structSize = sizeof start;
  CopyField(start.privateDir, work);
  int16_t status = -1;
  EngineStart(&start, &status);
  if (status != 0) throw std::runtime_error("the engine does not start");

  fs::create_directories(root + "index");
  EngineIndexJob job{};
  job.structSize = sizeof job;
  CopyField(job.indexName, "site");
  CopyField(job.indexFolder, root + "index");
  job.actionCreate = 1;
  job.actionAdd = 1;
  job.replaceExisting = 1;
  job.createCaseFolding = 1;
  CopyField(job.documents.listFile, list);
  job.workFolder = work.c_str();
  // Starts as a failure, so a run that leaves it unset is not taken for a success.
  int16_t indexed = -1;
  EngineIndex(&job, &indexed);
  // Stopped before the result is checked, so the engine does not stay running when the throw below
  // leaves the function.
  EngineStop(&status);
  if (indexed != 0) throw std::runtime_error("the index run failed");
}

void WriteCatalogue(const std::string& source, const std::string& indexFolder, uint32_t pageSize) {
  nlohmann::json catalog = ReadJson(source);
  CCatalogWriter::Options options;
  if (pageSize) options.pageSize = pageSize;
  CCatalogWriter writer(options);
  for (const auto& [field, type] : catalog["types"].items())
    if (!writer.AddField(field, type.get<std::string>())) throw std::runtime_error(field);
  // Keys come in string order, so document "10" is added before document "2".
  for (const auto& [number, fields] : catalog["documents"].items())
    for (const auto& [field, value] : fields.items()) {
      CatalogStatus added =
          writer.AddValue(field, value.get<std::string>(), uint32_t(std::stoul(number)));
      if (!added) throw std::runtime_error(added.error);
    }
  CatalogStatus written = writer.Write(indexFolder);
  if (!written) throw std::runtime_error(written.error);
}


std::vector<SiteDocument> ReadDocumentTable(const std::string& path) {
  std::vector<SiteDocument> documents;
  const nlohmann::json table = ReadJson(path);
  for (const auto& entry : table.at("documents")) {
    SiteDocument document;
    document.number = entry["number"].get<int32_t>();
    document.url = entry["url"].get<std::string>();
    document.ext = entry["ext"].get<std::string>();
    document.type = entry["type"].get<std::string>();
    document.title = entry.value("title", "");
    document.abstract = entry.value("abstract", "");
    documents.push_back(std::move(document));
  }
  return documents;
}

DocumentTable::DocumentTable(std::vector<SiteDocument> documents, std::string root)
    : root_(std::move(root)) {
  for (SiteDocument& document : documents) documents_[document.number] = std::move(document);
}

// A failed selection leaves current_ as it was, so the getters go on answering for the previous
// document; callers must check the result. The pointer stays valid because map entries do not
// move.
int DocumentTable::SelectDocument(int32_t number) {
  auto found = documents_.find(number);
  if (found == documents_.end() || hidden_.count(number)) return 0;
  current_ = &found->second;
  return 1;
}

// The first match decides: if that document is hidden the result is 0, even when another one has
// the same URL. A null url matches nothing.
int DocumentTable::SelectByUrl(const char* url) {
  for (auto& [number, document] : documents_)
    if (url && document.url == url) return SelectDocument(number);
  return 0;
}

const char* DocumentTable::GetPath() {
  // root_ ends with a slash and the URL starts with one, so one is dropped: /t/site/ and
  // /docs/a.htm give /t/site/docs/a.htm. The returned pointer lasts until the next call, and
  // GetFileSize makes one too.
  path_ = current_ ? root_ + current_->url.substr(1) : "";
  return path_.c_str();
}

uint32_t DocumentTable::GetFileSize() {
  std::error_code error;
  auto size = fs::file_size(GetPath(), error);
  return error ? 0 : static_cast<uint32_t>(size);
}

FixtureSite::FixtureSite(const std::string& folder, Catalogue catalogue)
    : root_(folder + "/site/") {
  const std::string source = KAVRA_FIXTURE_SITE;
  fs::create_directories(root_);
  fs::copy(source + "/docs", root_ + "docs", fs::copy_options::recursive);
  const std::string work = folder + "/index-work";
  fs::create_directories(work);
  BuildIndex(root_, work);
  fs::remove_all(work);
  // Small pages, so lookups search several pages and walk from one to the next.
  if (catalogue == Catalogue::kWritten) WriteCatalogue(source + "/catalog.json", IndexFolder(), 64);
  documents_ = ReadDocumentTable(source + "/kavra-site.json");
  // The table gets its own copy, so tests that change or hide its documents leave all() untouched.
  table_ = DocumentTable(documents_, root_);
}

}  // namespace websearch
