// What the desktop provides elsewhere: opening a file with its application, window handles
// that name receivers of synchronous notifications, and the viewer's message transport.
#ifndef KAVRA_PLATFORM_SHELL_H
#define KAVRA_PLATFORM_SHELL_H

#include <cstdint>
#include <functional>
#include <string>

// A window handle names a receiver object that a host registered; null names none.
using WindowHandle = void*;

namespace shell {

// A receiver of notifications sent to a window handle: (message, wParam, lParam) -> result.
using Receiver = std::function<intptr_t(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

// Registers a receiver and returns its handle; UnregisterReceiver forgets it. A host may
// register a handle before its window exists (an empty receiver) and fill it in later.
WindowHandle RegisterReceiver(Receiver receiver);
void UnregisterReceiver(WindowHandle window);
void SetReceiver(WindowHandle window, Receiver receiver);

// The toolkit's window object behind a handle (the viewer's main window: a QWidget*), so that
// the search library can parent its windows to it. Null while the handle names no window.
void SetWindowObject(WindowHandle window, void* object);
void* GetWindowObject(WindowHandle window);

// The synchronous call of a notification: runs the receiver now, on this thread. A handle
// that names no receiver gives 0 and does nothing.
intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The host's event pump, run while a long wait keeps the host responsive (an index run, the
// PDF program). Returns false when the host asks to quit. Without one, waits just wait.
using EventPump = std::function<bool()>;
void SetEventPump(EventPump pump);
bool PumpEvents();

// Whether a desktop session is there to show windows and open documents in: DISPLAY or
// WAYLAND_DISPLAY is set.
bool HasDesktopSession();
// Whether a Qt program can show its windows: a desktop session, or QT_QPA_PLATFORM naming
// where else they go (offscreen, in the tests).
bool CanShowQtWindows();

// Opens a file with the desktop's application for it ("open"): the command named by the
// environment variable KAVRA_OPEN_COMMAND when set, else xdg-open; started detached, its
// result not waited for. When "~dtpdf.tmp" of the temporary folder records a highlighted
// copy of exactly this file, the copy is opened instead. False when nothing could be started.
bool OpenDocument(const std::string& path);

// The highlighted copy that "~dtpdf.tmp" of the temporary folder records for exactly this
// file, when there is one; empty otherwise. Only a record and a copy of this user's count
// (regular files, not links): the temporary folder may be shared with others.
std::string HighlightedCopy(const std::string& path);

// Opens a web address (http:// or https:// only) in the desktop's browser, through the same
// command. False for any other address, or when nothing could be started.
bool OpenAddress(const std::string& url);

}  // namespace shell

#endif  // KAVRA_PLATFORM_SHELL_H
