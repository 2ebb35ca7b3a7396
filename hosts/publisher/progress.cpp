/*
 * Shows the progress of a run as a redrawn bar or as log lines. Start resets the counters and the
 * clock, Update stores the new count, and Finish draws a last time and ends the run; all three go
 * through Draw, which does nothing outside a run. Line can be called at any time and clears the
 * bar first.
 */
#include "hosts/publisher/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace publisher {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarCells = 24;

// Rounds to whole seconds and does not carry minutes into hours: 125.4 gives "2:05", 3700 gives
// "61:40".
std::string Clock(double seconds) {
  long total = std::lround(std::max(seconds, 0.0));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

size_t TerminalWidth(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

// With 30 of 120 done after 10 seconds the fraction is 0.25: 6 of 24 cells are filled, the rate is
// 3.0/s, and 10 * 90 / 30 gives "0:30 left". A total of 0 counts as complete.
std::string ProgressDisplay::BarText(const std::string& what, int done, int total, double seconds, size_t width) {
  const double fraction = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 1.0;
  const size_t filled = static_cast<size_t>(fraction * kBarCells);
  std::string text = what + " [" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] ";
  char figures[160];
  const double rate = seconds > 0 ? done / seconds : 0;
  std::string left = done > 0 && done < total ? Clock(seconds * (total - done) / done) + " left" : "";
  std::snprintf(figures, sizeof figures, "%3d%%  %d/%d documents  %.1f/s  %s", static_cast<int>(fraction * 100), done,
                total, rate, left.c_str());
  text += figures;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // One character short of the width: writing the last column makes some terminals wrap.
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

void ProgressDisplay::Line(const std::string& text) {
  if (mode_ == Mode::kQuiet) return;
  if (active_ && mode_ == Mode::kBar) std::fputs("\r\033[K", out_);
  std::fprintf(out_, "%s\n", text.c_str());
  // This redraw is still subject to the redraw interval, so the bar may not return until a later
  // Update.
  if (active_ && mode_ == Mode::kBar) Draw(false);
  std::fflush(out_);
}

void ProgressDisplay::Start(const std::string& what, int total) {
  what_ = what;
  total_ = total;
  done_ = 0;
  lastTenth_ = -1;
  active_ = true;
  started_ = std::chrono::steady_clock::now();
  drawn_ = {};
  if (mode_ == Mode::kLines) {
    std::fprintf(out_, "%s: %d documents\n", what.c_str(), total);
    std::fflush(out_);
  }
  Draw(false);
}

void ProgressDisplay::Update(int done) {
  done_ = done;
  Draw(false);
}

void ProgressDisplay::Finish() {
  if (!active_) return;
  Draw(true);
  active_ = false;
}

void ProgressDisplay::Draw(bool last) {
  if (mode_ == Mode::kQuiet || !active_) return;
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - started_).count();
  if (mode_ == Mode::kLines) {
    // A line at every tenth, so that a log shows the run without flooding.
    int tenth = total_ > 0 ? done_ * 10 / total_ : 10;
    // With 37 of 120 done, tenth is 3 and the line says 30%. A jump over several tenths prints one
    // line, and 0% is printed only by Finish.
    if (tenth > lastTenth_ && (tenth > 0 || last)) {
      std::fprintf(out_, "%s: %d%% (%d/%d documents)\n", what_.c_str(), tenth * 10, done_, total_);
      std::fflush(out_);
      lastTenth_ = tenth;
    }
    return;
  }
  // The last draw ignores the interval; otherwise the bar could stop at an outdated count.
  if (!last && now - drawn_ < kRedrawInterval) return;
  drawn_ = now;
  std::fprintf(out_, "\r%s\033[K", BarText(what_, done_, total_, seconds, TerminalWidth(out_)).c_str());
  if (last) std::fputs("\n", out_);
  std::fflush(out_);
}

}  // namespace publisher
