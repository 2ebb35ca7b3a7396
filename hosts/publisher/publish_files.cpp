/*
 * Writes and reads whole files and runs work over the documents on several threads. Both writers
 * fill a temporary sibling and rename it over the target, so the old file stays in place until the
 * new one is complete. A failed system call is turned into a message and thrown as Failure, which
 * ForEachDocument carries from its worker threads back to the caller.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

std::string WriteError(const std::error_code& ec) {
  // A used-up quota has no std::errc name, so its raw errno value is compared.
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT)
    return "the disc is full (" + ec.message() + ")";
  if (ec == std::errc::file_too_large) return "the file is larger than this process may write (" + ec.message() + ")";
  return ec.message();
}

void KillPoint(const char* point) {
  static const char* const wanted = std::getenv("KAVRA_PUBLISH_KILL_AT");
  if (wanted && std::strcmp(wanted, point) == 0) kill(getpid(), SIGKILL);
}

void WriteAtomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = fs::path(path) += kNewSuffix;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a disc that fills up only now is still seen by
    // the test below.
    out.close();
    if (!out) {
      std::string why = WriteError(std::error_code(errno, std::system_category()));
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Failure{"cannot write " + path.string() + ": " + why};
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw Failure{"cannot write " + path.string() + ": " + WriteError(ec)};
  }
}

namespace {

// The bytes of from into a new file to, with from's permissions. The library's copy_file
// reports every short write as an input/output error; this keeps the system's reason (a full
// disc, a size limit) for the message.
std::error_code CopyFile(const fs::path& from, const fs::path& to) {
  auto failure = [] { return std::error_code(errno, std::system_category()); };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failure();
  struct stat info {};
  int out = ::fstat(in, &info) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777) : -1;
  std::error_code ec;
  if (out < 0) ec = failure();
  bool inKernel = true;
  std::vector<char> buffer;
  while (!ec) {
    ssize_t n = -1;
    if (inKernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      // Here the kernel cannot copy between these files. Null offsets made it use the descriptors'
      // own positions, so read and write carry on from wherever it stopped.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        continue;
      }
    } else {
      buffer.resize(1 << 16);
      n = ::read(in, buffer.data(), buffer.size());
      // A write may take fewer bytes than asked: if 40000 of 65536 are taken, the next one starts
      // at 40000 with 25536 left.
      for (ssize_t written = 0; n > 0 && written < n;) {
        ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          n = -1;
          break;
        }
        written += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ec = failure();
    if (n <= 0) break;
  }
  // Closing can report a delayed write error; an earlier error is kept, being nearer the cause.
  if (out >= 0 && ::close(out) != 0 && !ec) ec = failure();
  ::close(in);
  return ec;
}

}  // namespace

void CopyAtomically(const fs::path& from, const fs::path& to) {
  const fs::path temporary = fs::path(to) += kNewSuffix;
  std::error_code ec = CopyFile(from, temporary);
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Failure{"cannot copy " + from.string() + " to " + to.string() + ": " + WriteError(ec)};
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

// Calls of work overlap on different documents, so anything else it changes needs its own guard.
void ForEachDocument(PublishRun& run, const std::function<void(Document&)>& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto each = [&] {
    // The counter gives each index to one thread. A failure or Ctrl-C is noticed only between
    // documents, so work already begun runs to its end.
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
  // The core count may be reported as 0, which becomes 1.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::thread> workers;
  // Counting starts at 1 because the caller works too: 8 cores and 3 documents make two extra
  // threads.
  for (size_t t = 1; t < std::min(threads, run.documents.size()); ++t) workers.emplace_back(each);
  each();
  // After the joins no thread can touch failure, so it is read without the lock.
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  run.CheckInterrupted();
}

}  // namespace publisher
