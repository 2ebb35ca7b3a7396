/*
 * Keeps one process-wide table from window handles to receivers, together with the host's event
 * pump, behind a single mutex. Registering hands out a handle, the setters change an entry only
 * while its handle is known, and sending or pumping copies the callable under the lock and runs it
 * after release. The session checks read only the environment and share none of that state.
 */
#include "platform/shell/shell.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace shell {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

struct Window {
  Receiver receiver;
  void* object = nullptr;
};

struct Registry {
  std::mutex mutex;
  std::map<WindowHandle, Window> receivers;
  // Starts at 1 because a handle of 0 would be null, which names no receiver. Unregistering does
  // not give a number back, so a stale handle does not reach a newer receiver.
  uintptr_t next = 1;
  EventPump pump;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

WindowHandle RegisterReceiver(Receiver receiver) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto handle = reinterpret_cast<WindowHandle>(r.next++);
  r.receivers[handle].receiver = std::move(receiver);
  return handle;
}

void SetReceiver(WindowHandle window, Receiver receiver) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.receivers.find(window);
  if (it != r.receivers.end()) it->second.receiver = std::move(receiver);
}

void SetWindowObject(WindowHandle window, void* object) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.receivers.find(window);
  if (it != r.receivers.end()) it->second.object = object;
}

void* GetWindowObject(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.receivers.find(window);
  return it == r.receivers.end() ? nullptr : it->second.object;
}

void UnregisterReceiver(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.receivers.erase(window);
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Receiver receiver;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.receivers.find(window);
    if (it == r.receivers.end()) return 0;
    // The copy stays callable even if another thread replaces or unregisters the receiver before
    // the call below.
    receiver = it->second.receiver;
  }
  // Called outside the lock: a receiver may send further notifications.
  return receiver ? receiver(message, wParam, lParam) : 0;
}

void SetEventPump(EventPump pump) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.pump = std::move(pump);
}

bool PumpEvents() {
  EventPump pump;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    pump = r.pump;
  }
  // Without a pump the answer is true, since false would tell the waiting caller to quit.
  return pump ? pump() : true;
}

bool HasDesktopSession() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

bool CanShowQtWindows() { return HasDesktopSession() || IsSet("QT_QPA_PLATFORM"); }

}  // namespace shell
