#include "search/server/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "name=value" per record (decoded), just "name" for a record without a value; '|' between.
std::string Describe(const CParamList& list) {
  std::string out;
  for (size_t i = 0; i < list.Count(); ++i) {
    const CParam* param = list.At(i);
    if (i) out += '|';
    out += param->GetName();
    if (param->rawValue || !param->value.empty()) out += "=" + param->GetValue();
  }
  return out;
}

struct Parsed {
  std::string text;  // keeps the buffer the records point into
  CParamList list;
  int result;
  explicit Parsed(const std::string& input) : text(input) {
    result = ParseParamText(text.data(), '&', &list);
  }
};

TEST(ParseParamsTest, CutsTheTextIntoRecords) {
  const struct {
    const char* input;
    const char* records;
  } kCases[] = {
      {"", ""},
      {"q=a+b%21&pos=3", "q=a b!|pos=3"},
      {"k=a&k=b&k=c", "k=a|k=b|k=c"},
      // A delimiter ends a value, not a name.
      {"flag&x=1", "flag&x=1"},
      // Quotes let a value hold white space; after the closing quote a name is expected, so
      // the delimiter starts it.
      {"q='a b'&pos=1", "q=a b|&pos=1"},
      {"q='a b' x=1", "q=a b|x=1"},
      {"q='open to the end", "q=open to the end"},
      {"q=''", "q="},
      // White space ends names and values; a value that starts with it is empty.
      {"q= x", "q|x"},
      {"  a  b ", "a|b"},
      {"q=a\tb\r\nc=d", "q=a|b|c=d"},
      {"name", "name"},
      // No value.
      {"q=&pos=1", "q|pos=1"},
      {"q=", "q"},
      // Bytes from 0x80 are text, never white space.
      {"q=\xe9t\xe9\xa0x", "q=\xe9t\xe9\xa0x"},
      {"q=%e9t%E9", "q=\xe9t\xe9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    Parsed parsed(c.input);
    EXPECT_EQ(parsed.result, kParseOk);
    EXPECT_EQ(Describe(parsed.list), c.records);
  }
}

TEST(ParseParamsTest, AQuoteInTheWrongPlaceStops) {
  for (const char* input : {"q='a&b'", "'a'='b'", "=x", "a=1&=2", "ab'c=1", "x='y&"}) {
    SCOPED_TRACE(input);
    Parsed parsed(input);
    EXPECT_EQ(parsed.result, kParseMissingQuote);
  }
  // What was parsed before the stop stays in the list.
  Parsed parsed("a=1&b=2&'c'");
  EXPECT_EQ(parsed.result, kParseMissingQuote);
  EXPECT_EQ(Describe(parsed.list), "a=1|b=2");
  EXPECT_EQ(ParseParamText(nullptr, '&', &parsed.list), kParseOk);
}

TEST(ParamListTest, TypedLookups) {
  Parsed parsed("q=a+b%21&pos=3&empty=&num=%33&Q2=x&n1=+42x&n2=-7&n3=99999999999&n4=-99999999999&n5=abc&n6=%20%205");
  const CParamList& list = parsed.list;
  EXPECT_EQ(list.GetString("q", "dflt"), "a b!");
  EXPECT_EQ(list.GetString("missing", "dflt"), "dflt");
  EXPECT_EQ(list.GetString("q2", ""), "x");  // names ignore case
  EXPECT_EQ(list.Find("Q"), list.At(0));
  EXPECT_EQ(list.Find("nothing"), nullptr);

  const struct {
    const char* name;
    int32_t value;
  } kInts[] = {
      {"pos", 3},
      {"empty", 0},       // present without a value: 0, not the fallback
      {"missing", -1},    // the fallback
      {"num", 0},         // numbers are read without decoding
      {"n1", 42},
      {"n2", -7},
      {"n3", INT32_MAX},  // too many digits saturate
      {"n4", INT32_MIN},
      {"n5", 0},
      {"n6", 0},
  };
  for (const auto& c : kInts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.GetInt(c.name, -1), c.value);
  }
}

TEST(ParamListTest, IterationAndRepeatedNames) {
  Parsed parsed("k=a&x=1&K=b&k=c");
  CParamList& list = parsed.list;
  std::vector<std::string> seen;
  for (CParam* p = list.FindFirst("k"); p; p = list.FindNext("k")) seen.push_back(p->GetValue());
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list.FindNext("k"), nullptr);
  EXPECT_EQ(list.FindFirst("none"), nullptr);

  seen.clear();
  for (CParam* p = list.First(); p; p = list.Next()) seen.push_back(p->GetName());
  EXPECT_EQ(seen, (std::vector<std::string>{"k", "x", "K", "k"}));
  EXPECT_EQ(list.Next(), nullptr);

  // FindFirst leaves the cursor on its match, so Next continues from there.
  EXPECT_EQ(list.FindFirst("x")->GetValue(), "1");
  EXPECT_EQ(list.Next()->GetValue(), "b");

  CParamList empty;
  EXPECT_EQ(empty.First(), nullptr);
  EXPECT_EQ(empty.Next(), nullptr);
}

TEST(ParamListTest, RecordsMadeByCodeHoldEncodedValues) {
  CParamList list;
  CParam* q = list.Add("q", "1+1%");
  EXPECT_EQ(q->value, "1%2b1%25");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q->GetValue(), "1+1%");  // reading changes nothing
  EXPECT_EQ(list.Add("none", nullptr)->GetValue(), "");
  EXPECT_EQ(list.AddInt("num", -30)->value, "-30");
  EXPECT_EQ(list.GetInt("num", 0), -30);

  // Set replaces the first record's value; SetInt likewise; both add when missing.
  EXPECT_EQ(list.Set("Q", "x y"), q);
  EXPECT_EQ(q->GetName(), "q");
  EXPECT_EQ(list.GetString("q", ""), "x y");
  list.SetInt("pos", 60);
  list.Set("target", nullptr);
  EXPECT_EQ(Describe(list), "q=x y|none|num=-30|pos=60|target");
}

TEST(ParamListTest, SetDropsTheParsedValueButKeepsTheParsedName) {
  Parsed parsed("POS=5&q=x");
  CParam* pos = parsed.list.SetInt("pos", 90);
  EXPECT_EQ(pos->rawValue, nullptr);
  EXPECT_EQ(pos->GetName(), "POS");
  parsed.list.Set("q", "a&b");
  EXPECT_EQ(BuildQueryString(parsed.list), "POS=90&q=a%26b");
}

TEST(CodecTest, UrlDecode) {
  const struct {
    const char* input;
    const char* output;
  } kCases[] = {
      {"a+b", "a b"},        {"%4a", "J"},          {"%4A%42", "JB"},
      {"100%", "100%"},      {"%4", "%4"},          {"%zz", "%zz"},
      {"%", "%"},            {"%%41", "%A"},        {"%g1%41", "%g1A"},
      {"%e9", "\xe9"},       {"plain", "plain"},    {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string buffer = c.input;
    EXPECT_STREQ(UrlDecode(buffer.data()), c.output);
    EXPECT_EQ(UrlDecode(std::string_view(c.input)), c.output);
  }
  EXPECT_EQ(UrlDecode(static_cast<char*>(nullptr)), nullptr);
}

TEST(CodecTest, UrlEncodeAndHtmlEscape) {
  const struct {
    const char* input;
    const char* encoded;
    const char* escaped;
  } kCases[] = {
      {"a b&c", "a+b%26c", "a b&amp;c"},
      {"\n", "%0a", "\n"},
      {"\t", "%09", "\t"},
      {"\xe9", "%e9", "\xe9"},
      {"A_z09", "A_z09", "A_z09"},
      {"-.~+%", "%2d%2e%7e%2b%25", "-.~+%"},
      {"a<b & c>d", "a%3cb+%26+c%3ed", "a&lt;b &amp; c&gt;d"},
      {"say \"hi\"", "say+%22hi%22", "say &quot;hi&quot;"},
      {"it's", "it%27s", "it's"},
      {"", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UrlEncode(c.input), c.encoded);
    EXPECT_EQ(CParamList::UrlEncode(c.input), c.encoded);
    EXPECT_EQ(HtmlEscape(c.input), c.escaped);
  }
}

TEST(CodecTest, EncodingThenDecodingGivesEveryByteBack) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(UrlDecode(std::string_view(UrlEncode(all))), all);
}

TEST(CodecTest, BuildQueryStringAndQueryText) {
  CParamList list;
  list.Add("q", "x y");
  list.Add("pos", "");
  list.AddInt("num", 30);
  EXPECT_EQ(BuildQueryString(list), "q=x+y&num=30");

  // Parsed names are written as they came, values re-encoded.
  Parsed parsed("Q=a%20b!&x=&f1=Year");
  EXPECT_EQ(BuildQueryString(parsed.list), "Q=a+b%21&f1=Year");

  const struct {
    const char* input;
    const char* query;
  } kQueries[] = {
      {"q=kiwi&search=banana", "kiwi"},
      {"q=&search=banana", "banana"},
      {"search=banana", "banana"},
      {"pos=1", ""},
  };
  for (const auto& c : kQueries) {
    SCOPED_TRACE(c.input);
    Parsed p(c.input);
    EXPECT_EQ(GetQueryText(p.list), c.query);
  }
}

}  // namespace
