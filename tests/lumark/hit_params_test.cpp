#include "lumark/hit_params.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeEscapes, DecodesOnePassLeavingZeroAndBadEscapes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case kCases[] = {
      {"x%41", "xA"},         // an escape that ends the text
      {"%2541", "%41"},       // a produced '%' is not decoded again
      {"%41%42", "AB"},
      {"%7e%7E", "~~"},       // either case of hex digit
      {"%00x", "%00x"},       // a zero byte would end the text
      {"%4G", "%4G"},
      {"a%4", "a%4"},         // too short to be an escape
      {"%", "%"},
      {"red+fox", "red+fox"},  // '+' is not touched here
      {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string text = c.input;
    DecodeEscapes(text);
    EXPECT_EQ(text, c.expected);
  }
}

// As the filter sees a request URL: the parameters cut out, then each entry and the rest
// of the URL decoded.
TEST(CutHighlightParams, TakesEachNameOnceWithTheCharacterBeforeIt) {
  struct Case {
    const char* url;
    const char* remaining;
    std::vector<std::string> entries;
  };
  const Case kCases[] = {
      {"/docs/page.htm?lmfilter_terms=red+fox&lmfilter_prefix=%5b&lmfilter_suffix=%5d"
       "&lmfilter_flags=1&lmfilter_fuzzy=2",
       "/docs/page.htm",
       {"lmfilter_terms=red fox", "lmfilter_prefix=[", "lmfilter_suffix=]", "lmfilter_flags=1",
        "lmfilter_fuzzy=2"}},
      {"/d/k.pdf?lmfilter_terms=tax+law&lmfilter_prefix=p&lmfilter_suffix=s"
       "&lmfilter_localname=%2Fsite%2Fdocs%2Fk.pdf&lmfilter_index=%2Fsite%2Findex"
       "&lmfilter_flags=1&lmfilter_fuzzy=2",
       "/d/k.pdf",
       {"lmfilter_terms=tax law", "lmfilter_prefix=p", "lmfilter_suffix=s",
        "lmfilter_localname=/site/docs/k.pdf", "lmfilter_index=/site/index", "lmfilter_flags=1",
        "lmfilter_fuzzy=2"}},
      // Without the terms nothing is taken, not even the other names.
      {"/a.htm?lmfilter_prefix=x&lmfilter_flags=1", "/a.htm?lmfilter_prefix=x&lmfilter_flags=1", {}},
      // The '?' goes with the first parameter; the next takes its place.
      {"/a.htm?lmfilter_terms=x&b=1", "/a.htm?b=1", {"lmfilter_terms=x"}},
      {"/a.htm?lmfilter_terms=x&lmfilter_flags=1&b=1&c=2", "/a.htm?b=1&c=2",
       {"lmfilter_terms=x", "lmfilter_flags=1"}},
      {"/a.htm?b=1&LmFilter_Terms=x", "/a.htm?b=1", {"LmFilter_Terms=x"}},
      {"/a.htm?lmfilter_terms=x&lmfilter_terms=y", "/a.htm?lmfilter_terms=y", {"lmfilter_terms=x"}},
      // Found inside another parameter's value too.
      {"/a.htm?q=lmfilter_terms=x", "/a.htm?q", {"lmfilter_terms=x"}},
      // An encoded '&', space or '+' stays in its value; the rest of the URL is decoded.
      {"/a.htm?lmfilter_terms=a%26b", "/a.htm", {"lmfilter_terms=a&b"}},
      {"/a.htm?lmfilter_terms=a%20b", "/a.htm", {"lmfilter_terms=a b"}},
      {"/d/k.pdf?lmfilter_terms=x&lmfilter_localname=%2Fm%2FA+%26+B%2BC%2Fk.pdf", "/d/k.pdf",
       {"lmfilter_terms=x", "lmfilter_localname=/m/A & B+C/k.pdf"}},
      {"/a%20b.htm?lmfilter_terms=x&c=%41", "/a b.htm?c=A", {"lmfilter_terms=x"}},
      // Decoded once: a prefix gets its second pass when the page is marked.
      {"/a.htm?lmfilter_terms=x&lmfilter_prefix=%253c", "/a.htm", {"lmfilter_terms=x", "lmfilter_prefix=%3c"}},
      // Without the terms the URL stays as it came.
      {"/a%20b.htm?lmfilter_prefix=%5b", "/a%20b.htm?lmfilter_prefix=%5b", {}},
      {"/a.htm?lmfilter_terms&x=1", "/a.htm?x=1", {"lmfilter_terms"}},
      {"/a.htm?lmfilter_terms=", "/a.htm", {"lmfilter_terms="}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    std::string url = c.url;
    CHitParamList entries = CutHighlightParams(url);
    EXPECT_EQ(url, c.remaining);
    EXPECT_EQ(entries, c.entries);
  }
}

TEST(FindParam, MatchesTheNameRegardlessOfCaseAndTakesAllAfterTheFirstEquals) {
  const CHitParamList params = {"LmFilter_Terms=Red Fox", "lmfilter_prefix=a=b", "lmfilter_suffix"};
  EXPECT_EQ(FindParam(params, kTermsParam), "Red Fox");
  EXPECT_EQ(FindParam(params, kPrefixParam), "a=b");
  EXPECT_EQ(FindParam(params, kSuffixParam), std::nullopt);  // no '=': no value
  EXPECT_EQ(FindParam(params, kFlagsParam), std::nullopt);
}

TEST(ReadDecimal, ReadsLikeTheCLibrary) {
  const std::pair<const char*, int> kCases[] = {
      {"12", 12}, {"  -3x", -3}, {"+7", 7}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647}};
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadDecimal(text), expected);
  }
}

}  // namespace
