#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <cstdio>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"
#include "search/publisher/index_opt.h"

namespace publisher {

namespace {

constexpr uint32_t kProgressMessage = 0x0400 + 0x4B;  // a user message number of the publisher

// Sends standard output to /dev/null for its lifetime, when asked to (the progress display
// writes to a copy of it of its own).
class StdoutSilencer {
 public:
  explicit StdoutSilencer(bool silence) {
    if (!silence) return;
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = null >= 0 ? dup(STDOUT_FILENO) : -1;
    if (saved_ >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~StdoutSilencer() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int saved_ = -1;
};

struct UserPdfSettings {
  int pdf = 1;
  std::string program;
};

UserPdfSettings ReadUserPdfSettings() {
  QSettings profile("Brindlecove", "Kavra Publisher");
  UserPdfSettings settings;
  bool ok = false;
  int pdf = profile.value("search/pdf", 1).toInt(&ok);
  settings.pdf = ok ? pdf : 1;
  settings.program = profile.value("search/exe", QString()).toString().toStdString();
  return settings;
}

void WriteOptions(PublishRun& run) {
  // What the site has so far (the defaults for a new one), with what this run's command line
  // sets; the two options without a switch stay as they are.
  CIndexOpt options((run.site / "index" / "qfind.opt").string());
  const PublishOptions& given = run.options;
  if (given.indexNumbers) options.indexNumbers = *given.indexNumbers ? 1 : 0;
  if (given.fuzzy) options.fuzzySearch = *given.fuzzy ? 1 : 0;
  if (given.fuzziness) options.fuzziness = *given.fuzziness;
  if (given.highlight) options.highlightHits = *given.highlight ? 1 : 0;
  if (!options.Save((run.index / "qfind.opt").string()))
    throw Failure{"cannot write " + (run.index / "qfind.opt").string()};
}

intptr_t OnProgress(PublishRun& run, uintptr_t event, intptr_t value) {
  switch (event) {
    case 5:
      run.display.Start("Indexing", static_cast<int>(value));
      break;
    case 10:
      run.indexedCount = reinterpret_cast<const int32_t*>(value)[0];
      if (run.indexedCount == static_cast<int>(run.listed.size() / 2)) KillPoint("index");
      run.display.Update(run.indexedCount + static_cast<int>(run.engineSkipped.size()));
      break;
    case 8:
      if (value >= 1 && static_cast<size_t>(value) <= run.listed.size()) run.engineSkipped.push_back(run.listed[value - 1]);
      run.display.Update(run.indexedCount + static_cast<int>(run.engineSkipped.size()));
      break;
    case 9:
      run.display.Finish();
      break;
    case 7:
      run.pdfStatus = reinterpret_cast<const char*>(value);
      run.display.Line(run.pdfStatus);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

ProfileOverride::ProfileOverride(bool pdf, const std::string& program)
    : folder_(MakeUniqueTempFolder("kavra-publish-")) {
  if (folder_.IsEmpty()) throw Failure{"cannot make a folder in " + fs::temp_directory_path().string()};
  const std::string folder = folder_.GetPath();
  {
    QSettings copy(QString::fromStdString(folder + "/Brindlecove/Kavra Publisher.conf"), QSettings::IniFormat);
    copy.setValue("search/pdf", pdf ? 1 : 0);
    copy.setValue("search/exe", QString::fromStdString(program));
    copy.sync();
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder));
}

ProfileOverride::~ProfileOverride() = default;

void PreparePlugin(PublishRun& run) {
  const fs::path programs(run.options.programFolder);
  UserPdfSettings user = ReadUserPdfSettings();
  run.pdfOn = run.options.pdf && user.pdf != 0;
  if (!run.options.dtswin.empty())
    run.pdfProgram = fs::absolute(run.options.dtswin).string();
  else if (!user.program.empty())
    run.pdfProgram = user.program;
  else
    run.pdfProgram = (programs / "dtswin").string();
  run.profile = std::make_unique<ProfileOverride>(run.pdfOn, run.pdfProgram);

  std::string error;
  run.loaded = LoadedPlugin::Load((run.libraryFolder / "libsearch.so").string(), error);
  if (!run.loaded) throw Failure{error};
  run.plugin = run.loaded->plugin();
}

void BuildIndex(PublishRun& run) {
  std::error_code ec;
  fs::create_directories(run.index, ec);
  if (ec) throw Failure{"cannot make " + run.index.string() + ": " + ec.message()};
  WriteOptions(run);

  ProgressReceiver window([&run](uint32_t message, uintptr_t event, intptr_t value) -> intptr_t {
    return message == kProgressMessage ? OnProgress(run, event, value) : 0;
  });
  IPublisherPlugin* plugin = run.plugin;
  const char* name = run.name.c_str();
  // The plug-in runs this between documents and while the PDF program works: Ctrl-C
  // reaches the index build here.
  bool cancelSent = false;
  shell::SetEventPump([&] {
    if (g_interrupted && !cancelSent) {
      cancelSent = true;
      plugin->CancelIndex(name);
    }
    return true;
  });
  struct PumpReset {
    ~PumpReset() { shell::SetEventPump(nullptr); }
  } pumpReset;

  if (!plugin->BeginIndex(name, run.index.string().c_str(), window.handle(), kProgressMessage))
    throw Failure{"the search engine does not start"};
  for (size_t i = 0; i < run.documents.size(); ++i) {
    Document& doc = run.documents[i];
    if (!doc.indexable) continue;
    if (plugin->AddDocument(name, doc.sitePath.c_str(), 0, 0)) {
      doc.indexed = true;
      run.listed.push_back(i);
    } else {
      doc.listRefused = true;
    }
  }
  int built;
  {
    // The PDF indexing program writes its steps to our output, naming the site's inner files
    // (its numbered copies, the publish's own folders); the progress lines and the summary
    // tell the run in the user's words, so its output goes nowhere. Its errors still show.
    StdoutSilencer silence(true);
    built = plugin->EndIndex(name);
  }
  run.display.Finish();
  run.CheckInterrupted();
  if (!built) {
    throw Failure{std::string("the engine could not build the index") +
                  (run.hadIndex ? "; the site's previous index is unchanged" : "")};
  }
}

}  // namespace publisher
