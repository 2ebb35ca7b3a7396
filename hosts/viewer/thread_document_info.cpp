/*
 * Lets several threads share one table that has a single selection. current_ maps a thread to the
 * number it last selected; a per-document read locks mutex_, selects that number again in the
 * table, then reads. Texts go out through per-thread strings, so a returned pointer outlives the
 * lock.
 */
#include "hosts/viewer/thread_document_info.h"

#include <string>

namespace viewer {

namespace {

// The calling thread's copies of the texts it was given last.
struct Copies {
  std::string url, ext, type, title, path, abstract;
};

Copies& ThreadCopies() {
  thread_local Copies copies;
  return copies;
}

}  // namespace

// Call with mutex_ held until the read is done, since another thread's call moves the table's
// selection.
bool ThreadDocumentInfo::SelectCurrent() {
  auto it = current_.find(std::this_thread::get_id());
  return it != current_.end() && table_->SelectDocument(it->second);
}

template <typename Read>
const char* ThreadDocumentInfo::Text(std::string& copy, Read read) {
  std::lock_guard hold(mutex_);
  const char* text = SelectCurrent() ? read() : nullptr;
  // No current document and a null from the table both become "", so callers never get null.
  copy.assign(text ? text : "");
  return copy.c_str();
}

int32_t ThreadDocumentInfo::GetNumber() {
  std::lock_guard hold(mutex_);
  return SelectCurrent() ? table_->GetNumber() : -1;
}

const char* ThreadDocumentInfo::GetUrl() { return Text(ThreadCopies().url, [this] { return table_->GetUrl(); }); }
const char* ThreadDocumentInfo::GetFileExtension() {
  return Text(ThreadCopies().ext, [this] { return table_->GetFileExtension(); });
}
const char* ThreadDocumentInfo::GetContentType() {
  return Text(ThreadCopies().type, [this] { return table_->GetContentType(); });
}
const char* ThreadDocumentInfo::GetTitle() { return Text(ThreadCopies().title, [this] { return table_->GetTitle(); }); }
const char* ThreadDocumentInfo::GetPath() { return Text(ThreadCopies().path, [this] { return table_->GetPath(); }); }
const char* ThreadDocumentInfo::GetAbstract() {
  return Text(ThreadCopies().abstract, [this] { return table_->GetAbstract(); });
}

int32_t ThreadDocumentInfo::GetDocumentCount() {
  std::lock_guard hold(mutex_);
  return table_->GetDocumentCount();
}

int32_t ThreadDocumentInfo::GetHomeNumber() {
  std::lock_guard hold(mutex_);
  return table_->GetHomeNumber();
}

uint32_t ThreadDocumentInfo::GetFileSize() {
  std::lock_guard hold(mutex_);
  return SelectCurrent() ? table_->GetFileSize() : 0;
}

std::string ThreadDocumentInfo::Follow() {
  std::lock_guard one(follow_mutex_);
  bool changed = false;
  // mutex_ is passed unlocked: it is not recursive, so holding it here would deadlock once the
  // table locks it.
  std::string warning = table_->Follow(&mutex_, &changed);
  if (!changed) return warning;
  std::lock_guard hold(mutex_);
  // With threads at 3 and 9 and no 9 in the new table, 9 is erased and its thread reads -1 and "".
  // Left in, it would come back if a later publish had a 9.
  for (auto it = current_.begin(); it != current_.end();) {
    if (table_->SelectDocument(it->second))
      ++it;
    else
      it = current_.erase(it);
  }
  return warning;
}

int ThreadDocumentInfo::SelectDocument(int32_t number) {
  std::lock_guard hold(mutex_);
  // A failed select leaves current_ alone, so the thread keeps its previous document.
  if (!table_->SelectDocument(number)) return 0;
  current_[std::this_thread::get_id()] = number;
  return 1;
}

int ThreadDocumentInfo::SelectByUrl(const char* url) {
  std::lock_guard hold(mutex_);
  if (!table_->SelectByUrl(url)) return 0;
  current_[std::this_thread::get_id()] = table_->GetNumber();
  return 1;
}

}  // namespace viewer
