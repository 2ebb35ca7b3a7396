// A virtual X display for the tests whose web view needs one: Xvfb, started on a free
// display number that it picks itself, and stopped with the object.
#ifndef KAVRA_TESTS_VIEWER_WINDOW_XVFB_DISPLAY_H
#define KAVRA_TESTS_VIEWER_WINDOW_XVFB_DISPLAY_H

#include <sys/types.h>

#include <string>

namespace window_test {

class XvfbDisplay {
 public:
  // Starts Xvfb; name() is empty, and why() says why, when it could not be started.
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string why_;
};

}  // namespace window_test

#endif  // KAVRA_TESTS_VIEWER_WINDOW_XVFB_DISPLAY_H
