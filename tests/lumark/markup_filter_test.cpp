/*
 * Checks SanitizeHitMarkup, which takes the mark-up to be put around a hit and returns what may
 * stay of it. One group of inputs must come back exactly as written, the built-in prefix and
 * suffix among them. The other groups pair an input with its expected result: first for tags,
 * attributes and addresses that are refused, then for broken or unfinished mark-up.
 */
#include "lumark/markup_filter.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* input;
  const char* expected;
};

void ExpectSanitized(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // All cases fail at the same line, so the trace is what tells which input it was.
    SCOPED_TRACE(c->input);
    EXPECT_EQ(SanitizeHitMarkup(c->input), c->expected);
  }
}

TEST(SanitizeHitMarkup, PassesHarmlessMarkupUnchanged) {
  // Prefix and suffix are filtered separately, so a lone "</mark>" or an unclosed "<b>" has to
  // pass: tags are not balanced. Letter case, spaces inside a style and a closing "/>" survive
  // too, which means a tag with nothing to remove is copied and not rebuilt.
  const char* const kUnchanged[] = {
      "[",
      "<mark>",
      "</mark>",
      "<STRONG><b><i><em><u>",
      "<span class=\"hit\">",
      "<font color=\"#FF0000\">",
      "<b style=\"color:#FF0000\">",
      "<span style=\" color : red; \">",
      "<a name=\"hit%%ThisHit%%\"></a>",
      "<a href=\"#hit%%NextHit%%\">&gt;&gt;</a>",
      "<img src=\"/program/search/win32/hit1.gif\" alt=\"previous\" width=\"9\" height=\"9\">",
      "<img src=\"x.gif\" style=\"vertical-align:middle;margin:0 2px\">",
      "<img src=\"https://a.example/h.gif\" />",
      "<img src=\"//a.example/h.gif\"/>",
      "<img src=\"h.gif?a=1&amp;b=2\">",
      // The mark-up of the search form pages.
      "<a name=\"hit%%ThisHit%%\"></a><a href=\"#hit%%PrevHit%%\"><img "
      "src=\"/program/search/win32/hit1.gif\" align=\"middle\" border=\"0\" "
      "style=\"vertical-align:middle;margin:0 2px\" alt=\"Previous hit\"></a><b "
      "style=\"color:#FF0000\">",
      "</b><a href=\"#hit%%NextHit%%\"><img src=\"/program/search/win32/hit2.gif\" "
      "align=\"middle\" border=\"0\" style=\"vertical-align:middle;margin:0 2px\" "
      "alt=\"Next hit\"></a>",
      "<a name=\"hit%%ThisHit%%\"></a><a href=\"#hit%%PrevHit%%\"><img "
      "src=\"http://www.example.com/hit1.gif\" align=\"middle\" border=\"0\"></a><b><font "
      "color=\"#FF0000\">",
  };
  for (const char* markup : kUnchanged) {
    SCOPED_TRACE(markup);
    EXPECT_EQ(SanitizeHitMarkup(markup), markup);
  }
}

TEST(SanitizeHitMarkup, DefaultMarkupIsWellFormedAndPassesUnchanged) {
  // The prefix opens the STRONG element and the suffix closes it, so the two defaults are well
  // formed only together and have to be changed together.
  EXPECT_EQ(SanitizeHitMarkup(DefaultHitPrefix()), DefaultHitPrefix());
  EXPECT_EQ(SanitizeHitMarkup(DefaultHitSuffix()), DefaultHitSuffix());
  EXPECT_EQ(DefaultHitPrefix(),
            "<A NAME=\"hit%%ThisHit%%\"></A> <A HREF=\"#hit%%PrevHit%%\"><IMG "
            "SRC=\"/program/search/win32/hit1.gif\"></A><STRONG>");
  EXPECT_EQ(DefaultHitSuffix(),
            "</STRONG><A HREF=\"#hit%%NextHit%%\"><IMG "
            "SRC=\"/program/search/win32/hit2.gif\"></A>");
}

TEST(SanitizeHitMarkup, DropsScriptsHandlersAndForeignAddresses) {
  // How much is lost depends on the offence. Script and style elements go with their content;
  // other refused elements lose their tags but keep the text, so the div case leaves "t". An
  // allowed tag loses just the bad attribute, and is then written anew with quoted values. A style
  // goes as a whole: "color:red;background:url(x)" does not keep its colour. Character references
  // count as what they stand for, so "javascript&#x3A;" is refused like "javascript:". An image
  // may have a web address, a link only a "#" one.
  const Case kCases[] = {
      {"<script>alert(1)</script>[", "["},
      {"<SCRIPT src=x />alert(1)</script >]", "]"},
      {"<style>*{color:red}</style>x", "x"},
      {"<script>never closed", ""},
      {"<img src=x onerror=alert(1)>", "<img src=\"x\">"},
      {"<img/src=\"x\"/onerror=alert(1)>", "<img src=\"x\">"},
      {"<a href=\"#hit1\" onclick=\"steal()\">", "<a href=\"#hit1\">"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"http://evil.example/\">", "<a>"},
      {"<a href=\"#x\" href=\"javascript:y\">", "<a href=\"#x\">"},
      {"<a href=\"javascript:y\" href=\"#x\">", "<a>"},  // a browser takes the first
      {"<img src=\"data:image/gif;base64,AAAA\">", "<img>"},
      {"<img src=\"JaVaScRiPt:alert(1)\">", "<img>"},
      {"<img src=\"java&#115;cript:alert(1)\">", "<img>"},
      {"<img src=\"javascript&colon;alert(1)\">", "<img>"},
      {"<img src=\"javascript&#x3A;alert(1)\">", "<img>"},
      {"<img src=\" java\tscript:alert(1)\">", "<img>"},
      {"<img src=\"\x01javascript:alert(1)\">", "<img>"},
      {"<img src=\"ftp://a.example/x.gif\">", "<img>"},
      {"<span style=\"background:url(javascript:x)\" class=\"c\">", "<span class=\"c\">"},
      {"<b style=\"color:red;background:url(x)\">", "<b>"},
      {"<b style=\"color:expression(alert(1))\">", "<b>"},
      {"<b style=\"color:red;position:fixed\">", "<b>"},
      {"<b style=\"color:red&#59;background:url&#40;x&#41;\">", "<b>"},
      {"<b style=\"color:r\\65 d\">", "<b>"},
      {"<b style=\";\">", "<b>"},
      {"<font color=\"red\" face=\"x\">", "<font color=\"red\">"},
      {"<iframe src=\"x\"></iframe>", ""},
      {"<div style=\"x\">t</div>", "t"},
      {"<strong onmouseover=\"x()\">", "<strong>"},
      {"<a name='x\"y'>", "<a name=\"x&quot;y\">"},  // re-quoted, no way out of the value
  };
  ExpectSanitized(std::begin(kCases), std::end(kCases));
}

TEST(SanitizeHitMarkup, LeavesNothingABrowserWouldReadAsMarkupOnItsOwn) {
  // A '<' before a space or at the end of the text is plain text and is kept as "&lt;". Before
  // '!', '?', '/' or a letter it begins mark-up, which is removed up to its end; without an end,
  // the rest of the text goes with it, so "[<b" leaves "[".
  const Case kCases[] = {
      {"a < b", "a &lt; b"},
      {"<", "&lt;"},
      {"<!-- note -->x", "x"},
      {"<!-- never closed <script>x", ""},
      {"<!DOCTYPE html>x", "x"},
      {"<?xml x?>y", "y"},
      {"</ >z", "z"},
      {"<img src=\"x", ""},  // a tag the text ends in would swallow the page after it
      {"[<b", "["},
  };
  ExpectSanitized(std::begin(kCases), std::end(kCases));
}

}  // namespace
