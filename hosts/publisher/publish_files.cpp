#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "hosts/publisher/publish_internal.h"

namespace publisher {

std::string SystemError() { return std::strerror(errno); }

void KillPoint(const char* point) {
  static const char* const wanted = std::getenv("KAVRA_PUBLISH_KILL_AT");
  if (wanted && std::strcmp(wanted, point) == 0) kill(getpid(), SIGKILL);
}

void WriteAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.string() + ".kavra-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::string why = SystemError();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Failure{"cannot write " + path.string() + ": " + why};
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw Failure{"cannot write " + path.string() + ": " + ec.message()};
  }
}

void CopyAtomically(const fs::path& from, const fs::path& to) {
  const fs::path temporary = to.string() + ".kavra-new";
  std::error_code ec;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Failure{"cannot copy " + from.string() + " to " + to.string() + ": " + ec.message()};
  }
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string() + ": " + SystemError()};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw Failure{"cannot read " + path.string()};
  return bytes.str();
}

void ForEachDocument(PublishRun& run, const std::function<void(Document&)>& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto each = [&] {
    for (size_t i; !failed && !g_interrupted && (i = next++) < run.documents.size();) {
      try {
        work(run.documents[i]);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::thread> workers;
  for (size_t t = 1; t < std::min(threads, run.documents.size()); ++t) workers.emplace_back(each);
  each();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  run.CheckInterrupted();
}

}  // namespace publisher
