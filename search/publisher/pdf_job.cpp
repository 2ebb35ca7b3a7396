// The PDF step of an index build: PDF files never reach the main adding run (IsIndexable turns
// them away); the engine's desktop program adds them to the same index from a script.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "search/engine/file_util.h"
#include "search/engine/text_util.h"
#include "search/publisher/command_line.h"
#include "search/publisher/index_job.h"
#include "search/publisher/index_opt.h"
#include "search/resources/string_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uintptr_t kPdfStatus = 7;

// A folder name inside a quoted script value: a quote or a line break would end the value or
// start a command of its own.
bool SafeInScript(const std::string& text) { return text.find_first_of("\"\r\n") == std::string::npos; }

void Sleep(long milliseconds) {
  timespec pause{0, milliseconds * 1000000L};
  while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
}

}  // namespace

bool CIndexJob::WritePdfScript(const std::string& path) {
  if (!SafeInScript(m_strIndexFolder) || !SafeInScript(m_strDocsFolder)) return false;
  std::string text = FormatMessageText(LoadResourceString(20), m_strIndexFolder, m_strDocsFolder);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out.fail()) {
    ForceDeleteFile(path);
    return false;
  }
  return true;
}

void CIndexJob::RunPdfStep(const std::string& scriptPath) {
  if (GetIndexPdf() == 0) return;
  const std::string program = GetPdfProgramPath();
  if (!FileExists(program)) return;
  Notify(kPdfStatus, reinterpret_cast<intptr_t>(LoadResourceString(21)));
  if (!HasPdfFiles(m_strDocsFolder)) return;
  const std::string commandLine =
      QuoteCommandArgument(program) + " /script " + QuoteCommandArgument(scriptPath);
  if (RunAndWait(commandLine)) {
    Notify(kPdfStatus, reinterpret_cast<intptr_t>(LoadResourceString(22)));
  } else {
    const std::string message = FormatMessageText(LoadResourceString(16), commandLine);
    Notify(kPdfStatus, reinterpret_cast<intptr_t>(message.c_str()));
  }
}

int CIndexJob::HasPdfFiles(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    std::error_code typeError;
    // Symbolic links to folders are not followed: a loop would never end.
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
      subfolders.push_back(it->path());
    } else if (name.size() >= 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".pdf") &&
               it->is_regular_file(typeError)) {
      return 1;
    }
  }
  for (const fs::path& subfolder : subfolders)
    if (HasPdfFiles(subfolder.string())) return 1;
  return 0;
}

int CIndexJob::RunAndWait(const std::string& commandLine) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments.empty()) return 0;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Inherits the publisher's open files, environment and working folder.
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;

  CMessagePump pump;
  while (true) {
    int wstatus = 0;
    pid_t done = waitpid(child, &wstatus, WNOHANG);
    if (done == child || (done == -1 && errno != EINTR)) break;
    // A quit request of the host is left to the host; the program still runs to its end.
    pump.PumpPending();
    Sleep(10);
  }
  return 1;
}
