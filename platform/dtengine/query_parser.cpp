/*
 * Reads a query text in two stages: one pass cuts it into tokens, then a strict recursive descent
 * builds a tree of words, phrases and connectors from them. When the strict reading fails, or
 * natural language is asked for, the same tokens are read again as an OR of their distinct words,
 * so a failed parse never needs the text lexed twice. The lexer therefore leaves usable tokens
 * behind even when it reports failure. Only this second reading fills the runs of words typed as
 * one.
 */
#include "platform/dtengine/query_parser.h"

#include <charconv>
#include <set>

#include "platform/dtengine/encoding.h"
#include "platform/dtengine/tokenizer.h"

namespace dtengine {

namespace {

struct Token {
  enum class Kind { word, open, close, both, either, without, near, end };
  Kind kind = Kind::end;
  QueryWord word;          // Kind::word
  int32_t distance = 0;    // Kind::near
  bool badDistance = false;  // w/0, w/-3, w/ with no digits
  bool joined = false;     // Kind::word: typed as one with the word before (see joinedWords)
};

bool isWildcard(char32_t cp) { return cp == '*' || cp == '?'; }

// Splits the text into tokens. Quotes group words into phrases; parentheses, connectors and
// w/N count only outside quotes. Returns false for an unterminated quote.
bool lex(std::string_view text, std::vector<Token>& tokens) {
  bool inQuote = false;
  // Counts word tokens only; connectors, w/N and parentheses add nothing to it.
  size_t words = 0;
  size_t i = 0;
  // Whether only punctuation stands between the last word and here: no blank, quote or
  // parenthesis.
  bool gluedToLast = false;
  while (i < text.size() && words < kMaxQueryWords) {
    size_t start = i;
    char32_t cp = decodeUtf8(text, i);
    // A quote leaves no token. Inside quotes the connectors stay plain words, and parsePrimary
    // makes a phrase of whatever words are adjacent, so "war and peace" arrives as three word
    // tokens. For the same reason kiwi "fruit salad" becomes one phrase of three words.
    if (cp == '"') {
      inQuote = !inQuote;
      gluedToLast = false;
      continue;
    }
    if (!inQuote && (cp == '(' || cp == ')')) {
      Token t;
      t.kind = cp == '(' ? Token::Kind::open : Token::Kind::close;
      tokens.push_back(std::move(t));
      gluedToLast = false;
      continue;
    }
    if (!isWordStart(cp) && !isWildcard(cp)) {  // punctuation separates words
      // Other punctuation keeps the glue: in e-mail the hyphen is skipped and "mail" is marked as
      // joined to "e".
      if (cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == 0xA0 || cp == 0x3000) gluedToLast = false;
      continue;
    }

    // A word: letters, digits, marks and wildcards.
    Token t;
    t.kind = Token::Kind::word;
    t.joined = gluedToLast;
    bool wild = false, literal = false, unspaced = false;
    size_t end = start;
    size_t j = start;
    // Decoding moves j past a character before it is judged, so end advances only over accepted
    // ones and the character that stops the word is read again by the outer loop.
    while (j < text.size()) {
      size_t before = j;
      char32_t c = decodeUtf8(text, j);
      if (isWildcard(c)) {
        wild = true;
        t.word.text.push_back(static_cast<char>(c));
      } else if (isWordContinue(c)) {
        literal = literal || isWordStart(c);
        unspaced = unspaced || isUnspacedScript(c);
        appendFolded(t.word.text, c);
      } else {
        j = before;
        break;
      }
      end = j;
    }
    i = end;
    gluedToLast = true;
    // A word with characters of an unspaced script is split as the tokenizer splits it.
    if (unspaced && !wild) {
      // Three characters c1 c2 c3 give the pair c1c2, the pair c2c3 and then c3 alone as the tail.
      // A character standing by itself follows no pair, so it is no tail and natural language
      // keeps it.
      bool lastPaired = false, first = true;
      Tokenizer split([&](const Word& w) {
        // One run can yield more words than the limit has room for, and the outer loop's check
        // does not run in between.
        if (words >= kMaxQueryWords) return;
        Token part;
        part.kind = Token::Kind::word;
        // The first part takes over the glue found before the whole run; the later parts touch by
        // definition.
        part.joined = first ? t.joined : true;
        first = false;
        part.word.pair = !w.pairTerm.empty();
        part.word.runTail = !part.word.pair && lastPaired;
        part.word.text = std::string(part.word.pair ? w.pairTerm : w.term);
        lastPaired = part.word.pair;
        tokens.push_back(std::move(part));
        ++words;
      });
      split.feedText(text.substr(start, end - start));
      split.finish();
      continue;
    }
    // w/N, outside quotes: the word "w" right before a slash.
    if (!inQuote && t.word.text == "w" && i < text.size() && text[i] == '/') {
      // The sign and digits are consumed even when the distance is bad, so that a w/-3 b, which
      // then fails to parse, falls back to the words a and b without a stray 3.
      size_t k = i + 1;
      bool negative = k < text.size() && text[k] == '-';
      if (negative) ++k;
      size_t digits = k;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
      Token near;
      near.kind = Token::Kind::near;
      if (k == digits || negative) {
        near.badDistance = true;
      } else {
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + k, value);
        (void)ptr;
        // On overflow from_chars leaves value at 0, so the error code must be tested too;
        // otherwise a huge distance would be refused like w/0 instead of being cut to
        // kMaxNearDistance.
        if (ec == std::errc::result_out_of_range || value > kMaxNearDistance) value = kMaxNearDistance;
        near.distance = static_cast<int32_t>(value);
        near.badDistance = value <= 0;
      }
      tokens.push_back(near);
      i = k;
      continue;
    }
    // A pattern needs at least one literal character: app* stays a wildcard, while ?* ends as an
    // empty word, which parsePrimary rejects and naturalWord passes over.
    if (wild) t.word.kind = literal ? QueryWord::Kind::wildcard : QueryWord::Kind::word;
    if (wild && !literal) t.word.text.clear();  // only wildcards: no word (does not parse)
    if (!inQuote) {
      if (t.word.text == "and") t.kind = Token::Kind::both;
      else if (t.word.text == "or") t.kind = Token::Kind::either;
      else if (t.word.text == "not") t.kind = Token::Kind::without;
    }
    // Unlike the connectors, the markers are recognised inside quotes too, so a phrase can be tied
    // to the start or end of a document.
    if (t.kind == Token::Kind::word && t.word.kind == QueryWord::Kind::word) {
      if (t.word.text == "xfirstword") t.word.kind = QueryWord::Kind::firstMarker;
      else if (t.word.text == "xlastword") t.word.kind = QueryWord::Kind::lastMarker;
    }
    if (t.kind == Token::Kind::word) ++words;
    tokens.push_back(std::move(t));
  }
  // Text cut at the word limit may have lost its closing quote, so an open quote is accepted
  // there: 300 quoted words become a phrase of the first 256.
  return !inQuote || words >= kMaxQueryWords;
}

std::unique_ptr<QueryNode> makeNode(QueryNode::Kind kind, std::unique_ptr<QueryNode> left,
                                    std::unique_ptr<QueryNode> right) {
  auto node = std::make_unique<QueryNode>();
  node->kind = kind;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

// Recursive descent over the tokens; any error makes the whole parse fail (nullptr).
class Parser {
 public:
  // Appends an end token to the caller's vector, so peek() has something to return even for an
  // empty text; next() never moves beyond it.
  explicit Parser(std::vector<Token>& tokens) : tokens_(tokens) { tokens_.push_back(Token{}); }

  std::unique_ptr<QueryNode> parse() {
    auto root = parseEither();
    // Tokens left over, such as an unmatched closing parenthesis, fail the parse rather than being
    // dropped.
    if (!root || peek().kind != Token::Kind::end) return nullptr;
    return root;
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  void next() { if (pos_ + 1 < tokens_.size()) ++pos_; }

  // Each level parses its operands with the next tighter one and folds them to the left: a or b or
  // c gives ((a OR b) OR c).
  std::unique_ptr<QueryNode> parseEither() {
    auto left = parseBoth();
    while (left && peek().kind == Token::Kind::either) {
      next();
      auto right = parseBoth();
      if (!right) return nullptr;
      left = makeNode(QueryNode::Kind::any, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<QueryNode> parseBoth() {
    auto left = parseWithout();
    while (left && peek().kind == Token::Kind::both) {
      next();
      // "and not" makes a single without node. A "not" with nothing before it reaches parsePrimary
      // and fails there, so a without node has a left side to subtract from.
      bool negated = peek().kind == Token::Kind::without;
      if (negated) next();
      auto right = parseWithout();
      if (!right) return nullptr;
      left = makeNode(negated ? QueryNode::Kind::without : QueryNode::Kind::all, std::move(left), std::move(right));
    }
    return left;
  }

  // Binds tighter than "and": a and b not c gives (a AND (b NOT c)).
  std::unique_ptr<QueryNode> parseWithout() {
    auto left = parseNear();
    while (left && peek().kind == Token::Kind::without) {
      next();
      auto right = parseNear();
      if (!right) return nullptr;
      left = makeNode(QueryNode::Kind::without, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<QueryNode> parseNear() {
    auto left = parsePrimary();
    while (left && peek().kind == Token::Kind::near) {
      if (peek().badDistance) return nullptr;
      // Taken before next(), after which peek() is the right operand's token.
      int32_t distance = peek().distance;
      next();
      auto right = parsePrimary();
      if (!right) return nullptr;
      left = makeNode(QueryNode::Kind::near, std::move(left), std::move(right));
      left->distance = distance;
    }
    return left;
  }

  // A phrase of adjacent words, or a parenthesised group. A group must not touch a word or
  // another group: "kiwi (a or b)" has no connector to read.
  std::unique_ptr<QueryNode> parsePrimary() {
    if (peek().kind == Token::Kind::open) {
      // Counts the groups open at this moment, which bounds the recursion; groups side by side do
      // not add up. An error return leaves it raised, which is harmless because the whole parse is
      // then abandoned.
      if (++depth_ > kMaxQueryDepth) return nullptr;
      next();
      auto inner = parseEither();
      if (!inner || peek().kind != Token::Kind::close) return nullptr;
      next();
      --depth_;
      if (peek().kind == Token::Kind::word || peek().kind == Token::Kind::open) return nullptr;
      return inner;
    }
    if (peek().kind != Token::Kind::word) return nullptr;
    auto node = std::make_unique<QueryNode>();
    while (peek().kind == Token::Kind::word) {
      if (peek().word.text.empty()) return nullptr;
      node->words.push_back(peek().word);
      next();
    }
    if (peek().kind == Token::Kind::open) return nullptr;
    // There is at least one word here, as the first token was checked above; a single quoted word
    // is an ordinary word node.
    node->kind = node->words.size() == 1 ? QueryNode::Kind::word : QueryNode::Kind::phrase;
    return node;
  }

  std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Whether a natural-language query keeps the token as one of its words.
bool naturalWord(const Token& t) {
  return t.kind == Token::Kind::word && !t.word.text.empty() && !t.word.runTail &&
         t.word.kind != QueryWord::Kind::firstMarker && t.word.kind != QueryWord::Kind::lastMarker;
}

// The runs of words typed as one (ParsedQuery::joinedWords).
std::vector<std::vector<QueryWord>> joinedWords(const std::vector<Token>& tokens) {
  std::vector<std::vector<QueryWord>> runs;
  std::vector<QueryWord> run;
  auto close = [&] {
    if (run.size() > 1) runs.push_back(std::move(run));
    // Brings the moved-from vector back to a known empty state before it is reused.
    run.clear();
  };
  for (const Token& t : tokens) {
    if (t.kind == Token::Kind::word && t.word.runTail) continue;  // its pair stands for it
    // A connector, marker or empty word ends the run and stays out of it; a word that is not glued
    // ends the run and starts the next one.
    if (!naturalWord(t) || !t.joined) close();
    if (naturalWord(t)) run.push_back(t.word);
  }
  close();
  return runs;
}

// The bag of words of a text: its distinct words, in order, joined by OR.
std::unique_ptr<QueryNode> naturalQuery(const std::vector<Token>& tokens) {
  std::unique_ptr<QueryNode> root;
  std::set<std::string> seen;
  for (const Token& t : tokens) {
    if (!naturalWord(t)) continue;
    // Compared by folded text, so Kiwi and kiwi give one leaf, at the place of the first.
    if (!seen.insert(t.word.text).second) continue;
    auto leaf = std::make_unique<QueryNode>();
    leaf->words.push_back(t.word);
    root = root ? makeNode(QueryNode::Kind::any, std::move(root), std::move(leaf)) : std::move(leaf);
  }
  return root;
}

void describeWord(std::string& out, const QueryWord& word) {
  switch (word.kind) {
    case QueryWord::Kind::firstMarker: out += "XFIRSTWORD"; break;
    case QueryWord::Kind::lastMarker: out += "XLASTWORD"; break;
    default: out += word.text;
  }
}

void describeNode(std::string& out, const QueryNode& node) {
  switch (node.kind) {
    case QueryNode::Kind::word:
      describeWord(out, node.words[0]);
      return;
    case QueryNode::Kind::phrase:
      out += '"';
      for (size_t i = 0; i < node.words.size(); ++i) {
        if (i) out += ' ';
        describeWord(out, node.words[i]);
      }
      out += '"';
      return;
    default:
      break;
  }
  // The remaining kinds have two operands, which the parser checks for null before it builds the
  // node, so both can be dereferenced.
  out += '(';
  describeNode(out, *node.left);
  switch (node.kind) {
    case QueryNode::Kind::all: out += " AND "; break;
    case QueryNode::Kind::any: out += " OR "; break;
    case QueryNode::Kind::without: out += " NOT "; break;
    default: out += " W/" + std::to_string(node.distance) + " "; break;
  }
  describeNode(out, *node.right);
  out += ')';
}

}  // namespace

std::string QueryNode::describe() const {
  std::string out;
  describeNode(out, *this);
  return out;
}

ParsedQuery parseQuery(std::string_view text, bool natural) {
  std::vector<Token> tokens;
  bool lexed = lex(text, tokens);
  ParsedQuery result;
  if (!natural && lexed) {
    // The parser adds its end token to the copy, leaving the original list as lexed for the
    // fallback.
    std::vector<Token> copy = tokens;
    result.root = Parser(copy).parse();
    if (result.root) return result;
  }
  result.natural = true;
  result.root = naturalQuery(tokens);
  result.joinedWords = joinedWords(tokens);
  return result;
}

}  // namespace dtengine
