// Any mark-up a link may bring: the filter never fails on it, and what it keeps is already
// clean, so filtering it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lumark/header_block.h"
#include "lumark/hit_params.h"
#include "lumark/markup_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string clean = SanitizeHitMarkup(text);
  if (SanitizeHitMarkup(clean) != clean) std::abort();

  std::string url(text);
  CutHighlightParams(url);
  DecodeEscapes(url);

  CHeaderBlock head;
  head.Parse(text);
  head.GetField("Content-Type");
  return 0;
}
