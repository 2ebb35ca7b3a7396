// What kavra-publish shows while it works: a progress bar on a terminal (percentage, documents,
// rate, time left), plain lines otherwise, nothing with --quiet.
#ifndef KAVRA_HOSTS_PUBLISHER_PROGRESS_H
#define KAVRA_HOSTS_PUBLISHER_PROGRESS_H

#include <chrono>
#include <cstdio>
#include <string>

namespace publisher {

class ProgressDisplay {
 public:
  enum class Mode { kQuiet, kLines, kBar };
  ProgressDisplay(Mode mode, std::FILE* out) : mode_(mode), out_(out) {}

  // A line of its own: a step starts, or something worth telling happened.
  void Line(const std::string& text);
  // The index run: total documents, then counts as they come.
  void Start(const std::string& what, int total);
  void Update(int done);
  void Finish();

  // The bar's text for these figures, as a terminal shows it (exposed for its test).
  static std::string BarText(const std::string& what, int done, int total, double seconds, size_t width);

 private:
  void Draw(bool last);

  Mode mode_;
  std::FILE* out_;
  std::string what_;
  int total_ = 0;
  int done_ = 0;
  int lastTenth_ = -1;
  bool active_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace publisher

#endif  // KAVRA_HOSTS_PUBLISHER_PROGRESS_H
