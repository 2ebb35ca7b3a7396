/*
 * Tells the user what became of each file once a publish has done its work. PrintSummary sorts the
 * files into groups by reason, takes the wording for documents from OutcomeOf, and lets the number
 * of names decide between a full list on the terminal and a shortened one backed by a file in the
 * site. The verbose listing asks OutcomeOf too, so both views give the same reason for a document.
 * Warnings go to stderr and the report itself to stdout.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "hosts/publisher/publish_internal.h"
#include "search/engine/file_util.h"

namespace publisher {

namespace {

// Switches unit at exactly 1 MB: 1536 bytes give "1.5 KB" and 1048576 give "1.0 MB". Smaller sizes
// stay in KB, so 0 gives "0.0 KB". The floating divisors keep the fraction that an integer
// division would drop.
std::string FormatSize(uint64_t bytes) {
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Files by the reason they are not in the index, each list in path order.
using Groups = std::map<std::string, std::vector<std::string>>;

// A longer list goes to a file; the terminal keeps the reasons with a few names each.
constexpr size_t kNamesOnTerminal = 20;
constexpr size_t kNamesPerReason = 3;

// Counts names, not reasons: two reasons with 3 and 4 names give 7.
size_t Count(const Groups& groups) {
  size_t count = 0;
  for (const auto& [reason, names] : groups) count += names.size();
  return count;
}

// The heading is padded to 11 characters, the length of "not indexed", so the counts line up with
// the other summary lines. The map yields the reasons in alphabetical order.
void PrintGroups(const char* heading, const Groups& groups, bool every) {
  std::printf("  %-11s %zu\n", heading, Count(groups));
  for (const auto& [reason, names] : groups) {
    std::printf("    %4zu  %s\n", names.size(), reason.c_str());
    if (every) {
      for (const std::string& name : names) std::printf("            %s\n", name.c_str());
      continue;
    }
    // Five names a to e become "a, b, c and 2 more"; with three or fewer the tail is left off.
    std::string some;
    for (size_t i = 0; i < names.size() && i < kNamesPerReason; ++i) some += (i ? ", " : "") + names[i];
    if (names.size() > kNamesPerReason) some += " and " + std::to_string(names.size() - kNamesPerReason) + " more";
    std::printf("            %s\n", some.c_str());
  }
}

// The result is never empty, because the title and both headings are written even for empty
// groups. WriteSkippedList relies on this: it takes an empty text as the order to remove the file.
std::string ListText(const Groups& skipped, const Groups& leftOut) {
  std::string text = "What kavra-publish did not index, by reason.\n";
  for (const auto* groups : {&skipped, &leftOut}) {
    // The loop runs over pointers, so comparing addresses tells which of the two groups is being
    // written.
    text += groups == &skipped ? "\nNot indexed:\n" : "\nLeft out:\n";
    for (const auto& [reason, names] : *groups) {
      text += "  " + reason + " (" + std::to_string(names.size()) + ")\n";
      for (const std::string& name : names) text += "    " + name + "\n";
    }
  }
  return text;
}

// The list of a long report at SITE's top; none (an older one removed) when the terminal
// held it all.
void WriteSkippedList(PublishRun& run, const std::string& text) {
  const fs::path path = run.site / kSkippedListFile;
  if (text.empty()) {
    // The error code overload keeps a missing old list, the usual case, from throwing.
    std::error_code ec;
    fs::remove(path, ec);
    return;
  }
  try {
    WriteAtomically(path, text);
  } catch (const Failure& failure) {
    // A list that cannot be written costs only a warning, so the rest of the summary still prints.
    std::fprintf(stderr, "kavra-publish: warning: %s\n", failure.reason.c_str());
  }
}

// Why the PDF documents are not in the index; empty when they are.
std::string PdfNotIndexedReason(const PublishRun& run) {
  // The switch is tested before the program, so a missing program is not reported when PDF
  // indexing is off anyway.
  if (!run.pdfOn) return "PDF indexing is off";
  if (!FileExists(run.pdfProgram)) return "no PDF indexing program at " + run.pdfProgram;
  return "";
}

// What became of one document of the site, in the words of the summary.
struct DocumentOutcome {
  const char* done;    // "indexed", "copied only" (a file the index does not read) or
                       // "skipped" (one it should have read)
  std::string reason;  // empty for "indexed"
};

// The order of the tests matters, since the first match decides. An empty reason means "indexed",
// and PrintSummary depends on that to tell which documents to group. engineSkipped holds positions
// in run.documents, the same numbering as i.
DocumentOutcome OutcomeOf(const PublishRun& run, size_t i, const std::set<size_t>& engineSkipped) {
  const Document& doc = run.documents[i];
  // PDF documents are judged by the PDF settings alone; the flags of the main index run below are
  // not consulted for them.
  if (doc.isPdf) {
    std::string reason = PdfNotIndexedReason(run);
    return reason.empty() ? DocumentOutcome{"indexed", ""} : DocumentOutcome{"copied only", reason};
  }
  if (doc.listRefused) return {"skipped", "the index did not take its path"};
  if (!doc.indexed) return {"copied only", doc.plan.contentType + ", not a document the index reads"};
  // The recorded reason is used only when the document was found unreadable and a reason was
  // noted; otherwise the general wording stands in.
  if (engineSkipped.count(i))
    return {"skipped", doc.facts.readable || doc.facts.reason.empty() ? "it could not be read" : doc.facts.reason};
  return {"indexed", ""};
}

// --verbose: every file of SOURCE, in path order, with what was done with it.
void PrintEveryFile(const PublishRun& run, const std::set<size_t>& engineSkipped) {
  std::vector<std::pair<std::string, std::string>> lines;  // path, line
  for (size_t i = 0; i < run.documents.size(); ++i) {
    const DocumentOutcome outcome = OutcomeOf(run, i, engineSkipped);
    const std::string& path = run.documents[i].plan.sourceRelative;
    char done[16];
    // "copied only" has 11 characters, so a width of 12 leaves one space before the path and fits
    // the buffer. The "left out" text below is padded by hand to the same column.
    std::snprintf(done, sizeof done, "%-12s", outcome.done);
    lines.emplace_back(path, std::string("  ") + done + path + (outcome.reason.empty() ? "" : " (" + outcome.reason + ")"));
  }
  for (const SitePlan::LeftOut& entry : run.plan.leftOut) {
    const std::string named = entry.detail.empty() ? entry.path : entry.path + " -> " + entry.detail;
    lines.emplace_back(entry.path, "  left out    " + named + " (" + entry.reason + ")");
  }
  // Documents and left-out entries were collected one after the other; sorting by path merges them
  // into one listing.
  std::sort(lines.begin(), lines.end());
  std::printf("Files of %s:\n", run.source.c_str());
  for (const auto& [path, line] : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

void PrintSummary(PublishRun& run) {
  // Output still buffered for stdout goes out first, so the warnings do not appear ahead of
  // earlier messages when both streams share a terminal.
  std::fflush(stdout);
  for (const std::string& warning : run.warnings) std::fprintf(stderr, "kavra-publish: warning: %s\n", warning.c_str());

  // Why documents are not in the main index run, and what the walk over SOURCE left out.
  Groups notIndexed, leftOut;
  std::set<size_t> engineSkipped(run.engineSkipped.begin(), run.engineSkipped.end());
  int pdfFiles = 0;
  for (size_t i = 0; i < run.documents.size(); ++i) {
    // PDF documents are counted here and get a line of their own below, so they are in neither
    // group and do not count towards the terminal limit.
    if (run.documents[i].isPdf) {
      ++pdfFiles;
      continue;
    }
    const DocumentOutcome outcome = OutcomeOf(run, i, engineSkipped);
    if (!outcome.reason.empty()) notIndexed[outcome.reason].push_back(run.documents[i].plan.sourceRelative);
  }
  for (const SitePlan::LeftOut& entry : run.plan.leftOut)
    leftOut[entry.reason].push_back(entry.detail.empty() ? entry.path : entry.path + " -> " + entry.detail);
  // Up to 20 names are printed in full; the 21st sends them all to the file. WriteSkippedList runs
  // in both cases, since a short report must remove the list of an earlier publish.
  const size_t named = Count(notIndexed) + Count(leftOut);
  const bool listed = named > kNamesOnTerminal;
  WriteSkippedList(run, listed ? ListText(notIndexed, leftOut) : "");
  // Quiet stops only the report on stdout; the warnings and the list file have been dealt with by
  // now.
  if (run.options.quiet) return;

  if (run.options.verbose) PrintEveryFile(run, engineSkipped);
  std::printf("Published %s as %s\n", run.source.c_str(), run.site.c_str());
  std::printf("  documents   %zu\n", run.documents.size());
  std::printf("  indexed     %d\n", run.indexedCount);
  PrintGroups("not indexed", notIndexed, !listed);
  if (!leftOut.empty()) PrintGroups("left out", leftOut, !listed);
  if (listed) std::printf("  (all %zu are named in %s)\n", named, (run.site / kSkippedListFile).c_str());
  std::string pdfNote;
  if (pdfFiles > 0) {
    // The reason depends on the run and not on a single document, so one note covers all the PDF
    // files, for example ", not indexed: PDF indexing is off".
    const std::string reason = PdfNotIndexedReason(run);
    if (!reason.empty())
      pdfNote = ", not indexed: " + reason;
    else if (!run.pdfStatus.empty())
      pdfNote = ": " + run.pdfStatus;
  }
  std::printf("  PDF files   %d%s\n", pdfFiles, pdfNote.c_str());
  std::string fieldNames;
  for (const SiteField& field : run.fields) fieldNames += (fieldNames.empty() ? "" : ", ") + field.name;
  // Two fields with 12 values print as "2 (Author, Year; 12 values)"; without fields only the 0 is
  // shown.
  std::printf("  fields      %zu%s\n", run.fields.size(), run.fields.empty() ? "" : (" (" + fieldNames + "; " +
                                                                                 std::to_string(run.fieldValues) + " values)").c_str());
  std::printf("  links       %d rewritten\n", run.linksRewritten);
  std::printf("  index size  %s\n", FormatSize(GetFolderSize(run.index.string())).c_str());
  std::printf("  time        %s (copying %s, reading %s, indexing %s)\n", FormatSeconds(run.totalSeconds).c_str(),
              FormatSeconds(run.copySeconds).c_str(), FormatSeconds(run.readSeconds).c_str(),
              FormatSeconds(run.indexSeconds).c_str());
}

}  // namespace publisher
