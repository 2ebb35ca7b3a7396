// The words of an HTML page as the highlighter places them: the lexer's text goes straight
// into the tokenizer, and every break (a tag, a comment) ends the word before it. The folder
// search reads pages this way too, and keeps the byte range of every word of the last page it
// read on the thread; the highlighter that follows on the same page (the filter's search, then
// its marked copy) takes the ranges from there instead of walking the page again.
#ifndef KAVRA_PLATFORM_DTENGINE_HTML_PAGE_WORDS_H
#define KAVRA_PLATFORM_DTENGINE_HTML_PAGE_WORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dtengine/document_words.h"
#include "platform/dtengine/html/html_lexer.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine::html {

// Feeds the lexer's text to a tokenizer as it comes: a break ends the open word.
class TokenizingHandler : public LexerHandler {
 public:
  void text(const TextPiece& piece, bool verbatim) override;
  void breakAt(uint64_t offset, bool block) override;

 protected:
  // Where the text goes; set by the subclass before the walk and whenever it starts over.
  Tokenizer* tokenizer_ = nullptr;

 private:
  bool word_open_ = false;
};

// The same DocumentWords as readDocumentWords gives for an HTML page (with indexNumbers
// set, as searches read), from one walk that also keeps the page's word ranges for the
// highlighter (see placedPage).
DocumentWords readPageWords(const std::string& path, const TermSet* only);

// A page a search read, and where its words are: body word k (from 0) is the word at
// position firstBodyPosition(titleWords) + k. Kept are the byte ranges of every body word,
// or, when the search could only find the words of its query (TermSet), of those words only.
struct PlacedPage {
  struct Range {
    uint32_t begin, end;
  };
  std::string bytes;  // the whole file
  uint32_t titleWords = 0;
  uint32_t bodyWords = 0;
  bool everyWord = true;
  std::vector<Range> ranges;       // in body order
  std::vector<uint32_t> ordinals;  // without everyWord: the body word k of each range

  // The range of body word k, if it was kept.
  const Range* find(uint32_t k) const;
};

// The last page readPageWords read on this thread, when its bytes are `bytes`; null when it
// was another page (or the same path since rewritten) or none. Kept for pages read into memory
// (html_file.h's kSearchedWholeFileBytes) that are not UTF-16.
const PlacedPage* placedPage(std::string_view bytes);
// Forgets the thread's last page (its memory goes).
void forgetPlacedPage();

}  // namespace dtengine::html

#endif  // KAVRA_PLATFORM_DTENGINE_HTML_PAGE_WORDS_H
