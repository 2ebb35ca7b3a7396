// The driver of a publish: the steps of publish_internal.h in their order.
#include "hosts/publisher/publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "hosts/publisher/publish_internal.h"
#include "platform/program/program.h"
#include "search/engine/file_util.h"

namespace publisher {

std::atomic<bool> g_interrupted{false};

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

ProgressDisplay::Mode DisplayMode(const PublishOptions& options) {
  if (options.quiet) return ProgressDisplay::Mode::kQuiet;
  return isatty(fileno(stdout)) ? ProgressDisplay::Mode::kBar : ProgressDisplay::Mode::kLines;
}

// The progress lines' own copy of standard output: while the PDF indexing program runs,
// standard output goes nowhere (publish_index.cpp), and these must still show. One for the
// process, kept open to its end.
std::FILE* DisplayOutput() {
  static std::FILE* const out = [] {
    std::fflush(stdout);
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* own = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (own == nullptr && fd >= 0) close(fd);
    return own != nullptr ? own : stdout;
  }();
  return out;
}

void Run(PublishRun& run) {
  const Clock::time_point started = Clock::now();
  // A damaged fields file ends the publish before anything is written.
  CheckSource(run);
  ReadFields(run);
  CheckSite(run);
  PlanDocuments(run);
  PreparePlugin(run);

  Clock::time_point step = Clock::now();
  CopyDocuments(run);
  MarkRepeatedBlocks(run);
  run.copySeconds = Seconds(step);
  step = Clock::now();
  ReadDocuments(run);
  run.readSeconds = Seconds(step);
  step = Clock::now();
  BuildIndex(run);
  run.indexSeconds = Seconds(step);

  WriteCatalogue(run);
  WriteRuntime(run);
  WritePages(run);
  WriteDocumentTable(run);
  KillPoint("table");
  SwitchGeneration(run);
  run.totalSeconds = Seconds(started);
  PrintSummary(run);
}

}  // namespace

PublishRun::PublishRun(const PublishOptions& publishOptions)
    : options(publishOptions),
      display(DisplayMode(publishOptions), DisplayOutput()),
      libraryFolder(program::LibraryFolder(publishOptions.programFolder)),
      runtimeFolder(program::SiteRuntimeFolder(publishOptions.programFolder)),
      shareFolder(program::DataFolder(publishOptions.programFolder)) {}

// A publish that did not become current leaves nothing behind.
PublishRun::~PublishRun() {
  if (!switched && !generation.empty()) DeleteFolderTree(generation.string());
}

PublishRun::Lock::~Lock() {
  if (fd >= 0) close(fd);
}

void PublishRun::CheckInterrupted() {
  if (!g_interrupted) return;
  throw Failure{hadIndex ? "cancelled; the site's previous index is unchanged" : "cancelled", kExitCancelled};
}

// What a failed publish leaves: when it had begun its own folder, the site that was there.
static std::string Told(const PublishRun& run, std::string reason) {
  if (!run.generation.empty() && !run.switched && run.hadIndex && reason.find("unchanged") == std::string::npos)
    reason += "; the site's previous publish is unchanged";
  return reason;
}

int Publish(const PublishOptions& options) {
  PublishRun run(options);
  try {
    Run(run);
    return kExitOk;
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavra-publish: %s\n", Told(run, failure.reason).c_str());
    return failure.code;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kavra-publish: %s\n", Told(run, e.what()).c_str());
    return kExitFailed;
  }
}

}  // namespace publisher
