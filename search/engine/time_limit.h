// The time a search may take, shared by the search library and the highlighting filter: both
// run inside the viewer, so the viewer's environment is where the setting lives (a reader's
// machine decides how long it waits, not the site, which may be on a read-only disc).
#ifndef KAVRA_SEARCH_ENGINE_TIME_LIMIT_H
#define KAVRA_SEARCH_ENGINE_TIME_LIMIT_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Milliseconds, from KAVRA_SEARCH_SECONDS (seconds, fractions allowed, 0 for no limit; the
// viewer sets it from its --search-seconds), else 5 seconds. A value that is not a
// non-negative number gives the default; more than a day counts as a day.
inline int32_t SearchTimeLimitFromEnvironment() {
  constexpr int32_t kDefaultMs = 5000;
  const char* text = std::getenv("KAVRA_SEARCH_SECONDS");
  if (!text || !*text) return kDefaultMs;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds >= 0)) return kDefaultMs;
  return static_cast<int32_t>(std::min(seconds, 86400.0) * 1000);
}

#endif  // KAVRA_SEARCH_ENGINE_TIME_LIMIT_H
