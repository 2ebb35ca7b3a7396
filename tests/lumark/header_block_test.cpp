/*
 * Checks how CHeaderBlock reads a header text, finds a field by name and writes itself out.
 * Describe flattens a parsed block into one string, so a single comparison covers the status line,
 * the fields and their stored order; lookup and Format are compared directly.
 */
#include "lumark/header_block.h"

#include <gtest/gtest.h>

namespace {

std::string Describe(const CHeaderBlock& block) {
  std::string text = block.m_strStatus;
  for (const CHeaderField& field : block.m_fields) text += "|" + field.GetName() + "=" + field.GetValue();
  return text;
}

TEST(CHeaderBlock, ParseKeepsFieldsInReverseAndSkipsEmptyValues) {
  struct Case {
    const char* head;
    const char* expected;
  };
  // An empty value drops only its own field: C is still kept after B. After the nameless line and
  // the one without a colon even the sound "D: 4" is lost, so at least one of those two ends the
  // reading.
  const Case kCases[] = {
      {"HTTP/1.0 200 OK\r\nA: 1\r\nB:   \r\nC:3\r\n\r\n", "HTTP/1.0 200 OK|C=3|A=1"},
      {"HTTP/1.1 404 Not Found\nContent-Type: text/html\n\n<p>body: x</p>",
       "HTTP/1.1 404 Not Found|Content-Type=text/html"},
      // The name is not trimmed, the value is; the value keeps later colons.
      {"S\r\n X :  a: b \r\n\r\n", "S| X =a: b"},
      {"S\r\n: v\r\nNoColon\r\nD: 4\r\n\r\n", "S"},
      {"\nA: 1\n", ""},
      {"S\r\nA: 1", "S"},  // a line without its line feed is not read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    CHeaderBlock block;
    block.Parse(c.head);
    EXPECT_EQ(Describe(block), c.expected);
  }
}

TEST(CHeaderBlock, GetFieldFindsTheLastOfEqualNamesRegardlessOfCase) {
  CHeaderBlock block;
  block.Parse("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\ncontent-type: TEXT/HTML\r\n\r\n");
  EXPECT_EQ(block.GetField("Content-Type"), "TEXT/HTML");
  EXPECT_EQ(block.GetField("Content-Length"), "");
}

TEST(CHeaderBlock, FormatWritesLinesEndingInCrLfInOrder) {
  CHeaderBlock block;
  block.m_strStatus = "HTTP/1.0 204 No Content";
  block.AddField("X", "0");
  EXPECT_EQ(block.Format(), "HTTP/1.0 204 No Content\r\nX: 0\r\n\r\n");
  // AddField appends, so Content-Type follows X here, whereas Parse leaves the field of the last
  // line first.
  block.AddField("Content-Type", "text/html");
  EXPECT_EQ(block.Format(), "HTTP/1.0 204 No Content\r\nX: 0\r\nContent-Type: text/html\r\n\r\n");
}

}  // namespace
