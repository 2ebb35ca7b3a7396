/*
 * Posts text to the viewer, ignoring null, and reads the help address from its profile, where a
 * blank setting gives the default.
 */
#include "search/viewer/viewer_messages.h"

#include <QSettings>
#include <QString>

#include "search/viewer/profiles.h"

void SendToViewer(const char* text, uint32_t message) {
  if (text == nullptr) return;
  shell::PostViewerMessage(message, text);
}

std::string HintsAddress() {
  QSettings profile = OpenViewerProfile();
  QString address = profile.value("Search Window/HintsAddress").toString().trimmed();
  return address.isEmpty() ? kDefaultHintsAddress : address.toStdString();
}
