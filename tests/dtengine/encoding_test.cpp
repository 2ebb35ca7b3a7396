/*
 * Checks how raw bytes are recognised and turned into UTF-8, from the byte order mark and validity
 * checks to conversion and charset names. Each test calls plain functions on short literals and
 * shares no state, so the order of the tests does not matter. Bytes that cannot be converted are
 * expected to become U+FFFD, not to be dropped.
 */
#include "platform/dtengine/encoding.h"

#include <gtest/gtest.h>

namespace dtengine {
namespace {

TEST(Encoding, DetectsByteOrderMarks) {
  EXPECT_EQ(detectByteOrderMark("\xEF\xBB\xBFhi").length, 3u);
  // The letter h also ends the hex escape: a letter from a to f would be read as part of the byte
  // before it.
  EXPECT_EQ(detectByteOrderMark("\xFF\xFEh").charset, Charset::utf16le);
  EXPECT_EQ(detectByteOrderMark("\xFE\xFF").charset, Charset::utf16be);
  EXPECT_EQ(detectByteOrderMark("plain").length, 0u);
  EXPECT_EQ(detectByteOrderMark("").length, 0u);
}

TEST(Encoding, ChecksUtf8) {
  struct Case {
    const char* bytes;
    bool valid;
  } const kCases[] = {
      {"plain ascii text", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80", true},
      {"caf\xE9", false},                 // Latin-1
      {"\xC0\xAF", false},                // overlong
      {"\xED\xA0\x80", false},            // surrogate
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\x80", false},                    // lone continuation
      {"caf\xC3", false},                 // cut at the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
  // C3 opens a two-byte character, so at the end of a block it may only be cut, not wrong; the
  // flag accepts that case.
  EXPECT_TRUE(isValidUtf8("caf\xC3", /*allowTruncatedEnd=*/true));
  EXPECT_EQ(utf8CompletePrefix("caf\xC3"), 3u);
  EXPECT_EQ(utf8CompletePrefix("\xE2\x82"), 0u);
  EXPECT_EQ(utf8CompletePrefix("\xE2\x82\xAC"), 3u);
  // A lone continuation byte does not begin an unfinished character, so it stays in the prefix and
  // the length is 3.
  EXPECT_EQ(utf8CompletePrefix("ab\x80"), 3u);
}

TEST(Encoding, ConvertsCharsetsToUtf8) {
  EXPECT_EQ(toUtf8("caf\xE9 \x80 \x93x\x94", Charset::windows1252), "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D");
  EXPECT_EQ(toUtf8("\x81", Charset::windows1252), "\xC2\x81");  // unassigned: the C1 control
  EXPECT_EQ(toUtf8("caf\xE9 \x80", Charset::iso88591), "caf\xC3\xA9 \xC2\x80");
  EXPECT_EQ(toUtf8("a\xE9", Charset::usascii), "a\xEF\xBF\xBD");
  EXPECT_EQ(toUtf8("ok\xFFok", Charset::utf8), "ok\xEF\xBF\xBDok");
  // The length is given because the bytes include NULs, where a plain C string would end.
  EXPECT_EQ(toUtf8(std::string("h\0i\0", 4), Charset::utf16le), "hi");
  // The pair D83D DE00 joins into the single character U+1F600, four bytes in UTF-8.
  EXPECT_EQ(toUtf8(std::string("\xD8\x3D\xDE\x00", 4), Charset::utf16be), "\xF0\x9F\x98\x80");
  EXPECT_EQ(toUtf8(std::string("\x00\xD8", 2), Charset::utf16le), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(Encoding, ReadsCharsetLabels) {
  EXPECT_EQ(charsetFromName(" UTF-8 "), Charset::utf8);
  EXPECT_EQ(charsetFromName("utf8"), Charset::utf8);
  EXPECT_EQ(charsetFromName("Windows-1252"), Charset::windows1252);
  EXPECT_EQ(charsetFromName("ISO_8859-1"), Charset::iso88591);
  EXPECT_EQ(charsetFromName("latin1"), Charset::iso88591);
  EXPECT_EQ(charsetFromName("US-ASCII"), Charset::usascii);
  EXPECT_EQ(charsetFromName("shift_jis"), std::nullopt);
  EXPECT_EQ(charsetName(Charset::windows1252), "windows-1252");
  EXPECT_EQ(guessCharset("caf\xC3\xA9"), Charset::utf8);
  // E9 with nothing after it is not valid UTF-8, so the guess falls back to windows-1252.
  EXPECT_EQ(guessCharset("caf\xE9"), Charset::windows1252);
  EXPECT_EQ(guessCharset("caf\xC3", /*moreFollows=*/true), Charset::utf8);
}

}  // namespace
}  // namespace dtengine
