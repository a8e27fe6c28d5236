/*
 * Evaluates one expression in a subset of Python's syntax against a scope and returns a Value. The
 * text passes through three stages: the Lexer makes a token list, the recursive-descent Parser
 * turns it into a tree of Nodes, and the Evaluator walks that tree. Parsing finishes before
 * evaluation starts, so a syntax error is found before any name is looked up or function called.
 * Names come from the Scope first and from the built-in tables second, while the Context supplies
 * the deadline, the size limit and access for load_yaml. Integers have 64 bits, and a result that
 * does not fit raises an error instead of growing as in Python.
 */
#include "kinemora/xacro/expression.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/context.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/scope.hpp"
#include "kinemora/xacro/yaml_load.hpp"

namespace kinemora::xacro {
namespace {

// ---------------------------------------------------------------- tokens

enum class Tok { Number, String, Name, Op, End };

// Which member counts depends on kind: number for Number, text for String, Name and Op. The string
// literal '+' and the operator + have equal text, so kind has to be checked along with it.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // name, operator, or the decoded string
  Value number;
  std::size_t pos = 0;
};

// Bytes from 0x80 up count as name characters, which keeps multi-byte UTF-8 letters together in
// one name.
bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_space();
      Token t;
      t.pos = i_;
      if (i_ >= s_.size()) {
        // The list is closed by an End token even for empty input. Parser::peek relies on that
        // last element.
        out.push_back(t);
        return out;
      }
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      // A dot begins a number only when a digit follows, so ".5" is a number while the dot in
      // "a.b" is an operator. Strings are tested before names, or the prefix of r'x' would be read
      // as a name.
      if (std::isdigit(c) || (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
        t.kind = Tok::Number;
        t.number = number();
      } else if (string_start()) {
        t.kind = Tok::String;
        t.text = string();
      } else if (is_name_start(c)) {
        t.kind = Tok::Name;
        const std::size_t b = i_;
        while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
        t.text = std::string(s_.substr(b, i_ - b));
      } else {
        t.kind = Tok::Op;
        t.text = op();
      }
      out.push_back(std::move(t));
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  [[noreturn]] void fail(const std::string& msg) const { throw SyntaxError(msg); }

  void skip_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        // A backslash at the end of a line joins it to the next one, as in Python, so both
        // characters are skipped as blank space.
        i_ += 2;
      } else {
        break;
      }
    }
  }

  // Looks past at most one prefix letter without consuming anything: r'a' and u"a" are strings,
  // while "rope" is not, because no quote follows the r.
  bool string_start() const {
    std::size_t k = i_;
    if (k < s_.size() && (s_[k] == 'r' || s_[k] == 'R' || s_[k] == 'u' || s_[k] == 'U')) ++k;
    return k < s_.size() && (s_[k] == '\'' || s_[k] == '"');
  }

  static std::string digits_only(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '_') {
        // An underscore must stand between two digits: "1_000" becomes "1000", while "1__0" and
        // "1_" are refused. Hexadecimal digits are accepted as neighbours because prefixed
        // literals pass through here as well.
        const bool ok = k > 0 && k + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[k - 1])) &&
                        std::isxdigit(static_cast<unsigned char>(text[k + 1]));
        if (!ok) throw SyntaxError("invalid number literal '" + std::string(text) + "'");
        continue;
      }
      out += text[k];
    }
    return out;
  }

  Value number() {
    const std::size_t b = i_;
    // strchr also matches the terminating zero of its string, hence the separate test for a NUL
    // byte in the source.
    if (s_[i_] == '0' && i_ + 1 < s_.size() && std::strchr("xXoObB", s_[i_ + 1]) && s_[i_ + 1] != '\0') {
      const char kind = static_cast<char>(std::tolower(s_[i_ + 1]));
      const int base = kind == 'x' ? 16 : kind == 'o' ? 8 : 2;
      i_ += 2;
      const std::size_t db = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
      // The scan above takes letters and digits alike, so "0x1g" is reported as one bad literal
      // and not split into a number and a name.
      std::string digits = digits_only(s_.substr(db, i_ - db));
      if (!digits.empty() && digits[0] == '_') digits.erase(0, 1);
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      // On overflow from_chars still moves past the digits it recognised, so this test catches
      // malformed literals and leaves those that are merely too large to the next one.
      if (digits.empty() || p != digits.data() + digits.size()) fail("invalid number literal '" + std::string(s_.substr(b, i_ - b)) + "'");
      // The value is parsed as unsigned, so the signed limit needs its own comparison:
      // 0x7fffffffffffffff is accepted and 0x8000000000000000 is not.
      if (ec == std::errc::result_out_of_range || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw OverflowError("integer literal too large: " + std::string(s_.substr(b, i_ - b)));
      }
      return Value::integer(static_cast<std::int64_t>(v));
    }
    bool is_float = false;
    auto digits = [&] {
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
    };
    digits();
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      // The exponent is consumed only if a digit follows the e and its optional sign. In "2e" the
      // scan stops after the 2, and the check for a trailing name character then refuses the
      // literal.
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        is_float = true;
        i_ = k;
        digits();
      }
    }
    const std::string_view raw = s_.substr(b, i_ - b);
    if (i_ < s_.size() && (s_[i_] == 'j' || s_[i_] == 'J')) fail("complex numbers are not supported");
    // A name character glued to the number is an error, so "2x" is not taken as a number followed
    // by a name.
    if (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) {
      fail("invalid number literal '" + std::string(raw) + s_[i_] + "'");
    }
    std::string clean = digits_only(raw);
    if (is_float) {
      double d = 0;
      if (clean.front() == '.') clean.insert(clean.begin(), '0');
      auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), d);
      if (p != clean.data() + clean.size()) fail("invalid number literal '" + std::string(raw) + "'");
      // from_chars leaves d untouched when the value is out of range, so strtod decides the
      // result: 1e999 becomes infinity and 1e-999 becomes zero.
      if (ec == std::errc::result_out_of_range) d = std::strtod(clean.c_str(), nullptr);  // +-inf or +-0
      return Value::real(d);
    }
    // "007" is refused, while "0" and "00" pass because they hold nothing but zeros.
    if (clean.size() > 1 && clean[0] == '0' && clean.find_first_not_of('0') != std::string::npos) {
      fail("leading zeros in decimal integer literals are not permitted: '" + std::string(raw) + "'");
    }
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    // The sign is a separate operator, so the digits alone must fit: 9223372036854775808 is
    // refused even with a minus in front.
    if (ec == std::errc::result_out_of_range) throw OverflowError("integer literal too large: " + std::string(raw));
    return Value::integer(v);
  }

  // Expects string_start() to have answered true; otherwise the prefix loop has no quote to stop
  // at. Returns the decoded text and leaves the position after the closing quote.
  std::string string() {
    bool raw = false;
    while (s_[i_] != '\'' && s_[i_] != '"') {
      if (s_[i_] == 'r' || s_[i_] == 'R') raw = true;
      ++i_;
    }
    const char q = s_[i_];
    // Three equal quotes open a long string. For '' followed by something else the test fails, one
    // quote is consumed, and the loop below closes the empty string at once.
    const bool triple = i_ + 2 < s_.size() && s_[i_ + 1] == q && s_[i_ + 2] == q;
    i_ += triple ? 3 : 1;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string literal");
      const char c = s_[i_];
      // Inside a long string one or two quotes are ordinary content; three in a row are needed to
      // end it.
      if (c == q && (!triple || (i_ + 2 < s_.size() + 0 && s_[i_ + 1] == q && s_[i_ + 2] == q))) {
        i_ += triple ? 3 : 1;
        return out;
      }
      if (c == '\n' && !triple) fail("unterminated string literal");
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) fail("unterminated string literal");
      const char e = s_[i_ + 1];
      // A raw string keeps the backslash and the character after it. Taking both together means
      // that a quote behind a backslash does not end the string.
      if (raw) {
        out += c;
        out += e;
        i_ += 2;
        continue;
      }
      i_ += 2;
      switch (e) {
        case '\n': break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x':
        case 'u':
        case 'U': {
          // The escapes take exactly 2, 4 or 8 hexadecimal digits. The result is a code point
          // stored as UTF-8, not a raw byte, so '\xe9' becomes two bytes.
          const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (i_ + n > s_.size()) fail("truncated \\" + std::string(1, e) + " escape");
          std::uint32_t cp = 0;
          auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + n, cp, 16);
          if (p != s_.data() + i_ + n || cp > 0x10ffff) fail("invalid \\" + std::string(1, e) + " escape");
          const char32_t ch = cp;
          out += encode_utf8(std::u32string_view(&ch, 1));
          i_ += n;
          break;
        }
        default:
          // Up to three octal digits form a code point: for '\101' the value runs 1, then 8, then
          // 65, which is "A".
          if (e >= '0' && e <= '7') {
            std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k, ++i_) {
              cp = cp * 8 + static_cast<std::uint32_t>(s_[i_] - '0');
            }
            const char32_t ch = cp;
            out += encode_utf8(std::u32string_view(&ch, 1));
          } else {
            // An unknown escape keeps its backslash, so '\d' stays two characters.
            out += '\\';
            out += e;
          }
      }
    }
  }

  // Tries three characters, then two, then one, so "**" is not read as two multiplications nor
  // "<=" as "<" and "=". Some two-character tokens, such as ":=" and "+=", have no rule in the
  // parser and fail there as unexpected.
  std::string op() {
    static const char* const three[] = {"**=", "//=", ">>=", "<<=", "..."};
    static const char* const two[] = {"**", "//", "<<", ">>", "<=", ">=", "==", "!=", ":=", "->", "+=", "-=", "*=", "/="};
    for (const char* o : three) {
      if (s_.substr(i_, 3) == o) fail(std::string("'") + o + "' is not supported");
    }
    for (const char* o : two) {
      if (s_.substr(i_, 2) == o) {
        i_ += 2;
        return o;
      }
    }
    const char c = s_[i_];
    if (std::strchr("+-*/%<>()[]{},:.~&|^=", c) && c != '\0') {
      ++i_;
      return std::string(1, c);
    }
    fail(std::string("invalid character '") + c + "'");
  }
};

// ---------------------------------------------------------------- syntax tree

struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class N { Const, Name, List, Tuple, Dict, Unary, Binary, Compare, And, Or, Not, IfElse, Call, Index, Slice, Attr };

// The layout of kids depends on the kind. IfElse holds condition, value if true, value if false;
// Call holds the callee and then the arguments; Index holds the target and the subscript; Dict
// alternates keys and values; Compare has one more kid than ops. The parser and the evaluator must
// agree on this.
struct Node {
  N kind;
  Value value;        // Const
  std::string text;   // Name, Attr, operator of Unary / Binary
  std::vector<std::string> ops;  // Compare
  std::vector<NodePtr> kids;     // Slice: three, any may be null
};

NodePtr make(N kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

// Reserved words that atom() refuses, so that "for" or "class" gives a syntax error and not an
// undefined name.
const std::vector<std::string_view>& refused_keywords() {
  static const std::vector<std::string_view> words = {
      "lambda", "for", "while", "def", "class", "import", "from", "return", "yield", "await", "async", "with",
      "as", "global", "nonlocal", "del", "pass", "raise", "try", "except", "finally", "assert", "break", "continue", "elif"};
  return words;
}

// Each method parses one level of precedence and calls the next tighter one: test, or_test,
// and_test, not_test, comparison, the binary levels, unary, power, primary, atom. The position
// moves forward only, and a decision needs at most one token of lookahead.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  NodePtr parse() {
    NodePtr n = expression_list();
    // The whole input has to be one expression; for "1 2" the parser stops after the 1 and fails
    // here.
    if (peek().kind != Tok::End) fail_at("unexpected '" + peek().text + "'");
    return n;
  }

 private:
  std::vector<Token> t_;
  std::size_t k_ = 0;
  int depth_ = 0;
  // Limits how many Deeper guards are alive at once. A pair of parentheses costs two, one in
  // atom() and one in the inner test(), so with the outermost test() 99 nested pairs around a
  // number reach 199 and the 100th fails.
  static constexpr int kMaxDepth = 200;

  // Positions past the end are clamped to the final End token, so looking ahead needs no bounds
  // check.
  const Token& peek(std::size_t ahead = 0) const { return t_[std::min(k_ + ahead, t_.size() - 1)]; }
  bool is_op(std::string_view o, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Op && t.text == o;
  }
  bool is_word(std::string_view w, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Name && t.text == w;
  }
  [[noreturn]] void fail_at(const std::string& msg) const { throw SyntaxError(msg); }
  void expect(std::string_view o) {
    if (!is_op(o)) {
      fail_at("expected '" + std::string(o) + "'" +
              (peek().kind == Tok::End ? std::string(" at the end") : " before '" + peek().text + "'"));
    }
    ++k_;
  }

  // Counts one level of nesting for as long as it lives. If the constructor throws, the destructor
  // does not run and the count stays raised, which has no effect because the exception ends the
  // whole parse.
  struct Deeper {
    explicit Deeper(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) throw SyntaxError("expression nested too deeply");
    }
    ~Deeper() { --p_.depth_; }
    Parser& p_;
  };

  // a, b -> tuple (a top-level tuple needs no parentheses)
  NodePtr expression_list() {
    NodePtr first = test();
    if (!is_op(",")) return first;
    NodePtr tuple = make(N::Tuple);
    tuple->kids.push_back(std::move(first));
    // A trailing comma is enough to make a tuple: "1," yields a tuple of one element.
    while (is_op(",")) {
      ++k_;
      if (peek().kind == Tok::End || is_op(")")) break;
      tuple->kids.push_back(test());
    }
    return tuple;
  }

  NodePtr test() {
    Deeper guard(*this);
    if (is_word("lambda")) fail_at("lambda is not supported");
    NodePtr body = or_test();
    if (!is_word("if")) return body;
    ++k_;
    NodePtr cond = or_test();
    if (!is_word("else")) fail_at("expected 'else' in a conditional expression");
    ++k_;
    // The else branch is a full test(), so conditionals chain to the right: "a if p else b if q
    // else c" means "a if p else (b if q else c)".
    NodePtr other = test();
    NodePtr n = make(N::IfElse);
    n->kids.push_back(std::move(cond));
    n->kids.push_back(std::move(body));
    n->kids.push_back(std::move(other));
    return n;
  }

  NodePtr or_test() {
    NodePtr left = and_test();
    if (!is_word("or")) return left;
    NodePtr n = make(N::Or);
    // A whole chain goes into one node, so "a or b or c" has three kids and the evaluator can stop
    // at the first true one. and_test does the same for "and".
    n->kids.push_back(std::move(left));
    while (is_word("or")) {
      ++k_;
      n->kids.push_back(and_test());
    }
    return n;
  }

  NodePtr and_test() {
    NodePtr left = not_test();
    if (!is_word("and")) return left;
    NodePtr n = make(N::And);
    n->kids.push_back(std::move(left));
    while (is_word("and")) {
      ++k_;
      n->kids.push_back(not_test());
    }
    return n;
  }

  NodePtr not_test() {
    // "not" binds more loosely than a comparison: "not a == b" is parsed as "not (a == b)".
    if (is_word("not")) {
      Deeper guard(*this);
      ++k_;
      NodePtr n = make(N::Not);
      n->kids.push_back(not_test());
      return n;
    }
    return comparison();
  }

  // Consumes an operator only when it recognises one; otherwise the position is unchanged and the
  // comparison ends. Operators of two words come back as a single string, the form that compare()
  // expects.
  std::optional<std::string> compare_op() {
    if (peek().kind == Tok::Op) {
      for (const char* o : {"<", ">", "==", ">=", "<=", "!="}) {
        if (peek().text == o) {
          ++k_;
          return std::string(o);
        }
      }
      return std::nullopt;
    }
    if (is_word("in")) {
      ++k_;
      return std::string("in");
    }
    // Both words are checked before either is consumed, since "not" by itself is no comparison.
    if (is_word("not") && is_word("in", 1)) {
      k_ += 2;
      return std::string("not in");
    }
    if (is_word("is")) {
      ++k_;
      if (is_word("not")) {
        ++k_;
        return std::string("is not");
      }
      return std::string("is");
    }
    return std::nullopt;
  }

  NodePtr comparison() {
    NodePtr left = bit_or();
    std::optional<std::string> o = compare_op();
    if (!o) return left;
    NodePtr n = make(N::Compare);
    n->kids.push_back(std::move(left));
    // Collects a chain into one node: "1 < x < 5" has the ops < and < and the kids 1, x and 5.
    while (o) {
      n->ops.push_back(*o);
      n->kids.push_back(bit_or());
      o = compare_op();
    }
    return n;
  }

  NodePtr binary_level(int level) {
    // Ordered from the loosest binding to the tightest; the index is the recursion level. Past the
    // last entry the unary operators take over.
    static const std::vector<std::vector<std::string_view>> levels = {
        {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "//", "%"}};
    if (level == static_cast<int>(levels.size())) return unary();
    NodePtr left = binary_level(level + 1);
    for (;;) {
      const auto& ops = levels[static_cast<std::size_t>(level)];
      const auto it = std::find_if(ops.begin(), ops.end(), [&](std::string_view o) { return is_op(o); });
      if (it == ops.end()) return left;
      if (is_op("=") ) return left;
      ++k_;
      NodePtr n = make(N::Binary);
      n->text = std::string(*it);
      n->kids.push_back(std::move(left));
      n->kids.push_back(binary_level(level + 1));
      // The finished node becomes the left operand of the next round, which makes the operators
      // left-associative: "7 - 2 - 1" is (7 - 2) - 1 = 4.
      left = std::move(n);
    }
  }
  NodePtr bit_or() { return binary_level(0); }

  NodePtr unary() {
    if (is_op("-") || is_op("+") || is_op("~")) {
      Deeper guard(*this);
      NodePtr n = make(N::Unary);
      n->text = peek().text;
      ++k_;
      n->kids.push_back(unary());
      return n;
    }
    return power();
  }

  NodePtr power() {
    // The base is a primary, without a sign, so "-2**2" negates the power and gives -4. The
    // exponent may carry a sign and a further power: "2**-1" is 0.5 and "2**3**2" is 2**9 = 512.
    NodePtr base = primary();
    if (!is_op("**")) return base;
    ++k_;
    NodePtr n = make(N::Binary);
    n->text = "**";
    n->kids.push_back(std::move(base));
    n->kids.push_back(unary());  // right-associative, binds tighter than a unary minus on its left
    return n;
  }

  NodePtr primary() {
    NodePtr n = atom();
    // Each suffix wraps what has been parsed so far: "a.b[0](x)" becomes a Call whose callee is an
    // Index whose target is an Attr.
    for (;;) {
      if (is_op("(")) {
        Deeper guard(*this);
        ++k_;
        NodePtr call = make(N::Call);
        call->kids.push_back(std::move(n));
        while (!is_op(")")) {
          // Checked ahead of test(), which would accept the name alone and leave a vaguer
          // complaint about "=".
          if (peek().kind == Tok::Name && is_op("=", 1)) fail_at("keyword arguments are not supported");
          if (is_op("*") || is_op("**")) fail_at("argument unpacking is not supported");
          call->kids.push_back(test());
          if (is_word("for")) fail_at("comprehensions are not supported");
          if (!is_op(",")) break;
          ++k_;
        }
        expect(")");
        n = std::move(call);
      } else if (is_op("[")) {
        Deeper guard(*this);
        ++k_;
        NodePtr index = make(N::Index);
        index->kids.push_back(std::move(n));
        index->kids.push_back(subscript());
        expect("]");
        n = std::move(index);
      } else if (is_op(".")) {
        ++k_;
        if (peek().kind != Tok::Name) fail_at("expected a name after '.'");
        NodePtr attr = make(N::Attr);
        // Any name token is accepted after the dot, including words that atom() refuses, so
        // "d.class" can read the key "class" of a dict.
        attr->text = peek().text;
        ++k_;
        attr->kids.push_back(std::move(n));
        n = std::move(attr);
      } else {
        return n;
      }
    }
  }

  // Returns a plain expression for "a[1]" and a Slice node once a colon appears. Omitted parts
  // stay null: "a[::2]" has no lower, no upper and the step 2.
  NodePtr subscript() {
    NodePtr lower;
    if (!is_op(":")) {
      lower = test();
      if (!is_op(":")) return lower;
    }
    NodePtr slice = make(N::Slice);
    ++k_;  // ':'
    NodePtr upper;
    NodePtr step;
    if (!is_op("]") && !is_op(":")) upper = test();
    if (is_op(":")) {
      ++k_;
      if (!is_op("]")) step = test();
    }
    slice->kids.push_back(std::move(lower));
    slice->kids.push_back(std::move(upper));
    slice->kids.push_back(std::move(step));
    return slice;
  }

  NodePtr atom() {
    const Token& t = peek();
    if (t.kind == Tok::Number) {
      NodePtr n = make(N::Const);
      n->value = t.number;
      ++k_;
      return n;
    }
    if (t.kind == Tok::String) {
      // Neighbouring string literals are joined, as in Python: 'a' 'b' is the constant "ab".
      std::string s;
      while (peek().kind == Tok::String) s += t_[k_++].text;
      NodePtr n = make(N::Const);
      n->value = Value::string(std::move(s));
      return n;
    }
    if (t.kind == Tok::Name) {
      const std::string& w = t.text;
      NodePtr n = make(N::Const);
      // The constants are settled here, before any lookup, so a property named True or None cannot
      // replace them.
      if (w == "True" || w == "False") {
        n->value = Value::boolean(w == "True");
      } else if (w == "None") {
        n->value = Value::none();
      } else if (w == "and" || w == "or" || w == "not" || w == "in" || w == "is" || w == "if" || w == "else" ||
                 std::find(refused_keywords().begin(), refused_keywords().end(), w) != refused_keywords().end()) {
        fail_at("'" + w + "' is not supported here");
      } else {
        n = make(N::Name);
        n->text = w;
      }
      ++k_;
      return n;
    }
    if (t.kind == Tok::End) fail_at("unexpected end of expression");
    Deeper guard(*this);
    if (t.text == "(") {
      ++k_;
      if (is_op(")")) {
        ++k_;
        return make(N::Tuple);
      }
      NodePtr inner = test();
      if (is_word("for")) fail_at("generator expressions are not supported");
      // Parentheses alone only group: "(x)" is x itself, "(x,)" is a tuple of one and "()" the
      // empty tuple.
      if (is_op(")")) {
        ++k_;
        return inner;
      }
      NodePtr tuple = make(N::Tuple);
      tuple->kids.push_back(std::move(inner));
      while (is_op(",")) {
        ++k_;
        if (is_op(")")) break;
        tuple->kids.push_back(test());
      }
      expect(")");
      return tuple;
    }
    if (t.text == "[") {
      ++k_;
      NodePtr list = make(N::List);
      while (!is_op("]")) {
        if (is_op("*")) fail_at("unpacking is not supported");
        list->kids.push_back(test());
        if (is_word("for")) fail_at("comprehensions are not supported");
        if (!is_op(",")) break;
        ++k_;
      }
      expect("]");
      return list;
    }
    if (t.text == "{") {
      ++k_;
      NodePtr dict = make(N::Dict);
      while (!is_op("}")) {
        if (is_op("**")) fail_at("unpacking is not supported");
        dict->kids.push_back(test());
        // Without a colon after the first element the braces would denote a set.
        if (!is_op(":")) fail_at("sets are not supported");
        ++k_;
        dict->kids.push_back(test());
        if (is_word("for")) fail_at("comprehensions are not supported");
        if (!is_op(",")) break;
        ++k_;
      }
      expect("}");
      return dict;
    }
    fail_at("unexpected '" + t.text + "'");
  }
};

// ---------------------------------------------------------------- evaluation

constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kIntMin = std::numeric_limits<std::int64_t>::min();

[[noreturn]] void type_error_operands(std::string_view op, const Value& a, const Value& b) {
  throw TypeError("unsupported operand type(s) for " + std::string(op) + ": '" + std::string(a.type_name()) +
                  "' and '" + std::string(b.type_name()) + "'");
}

// Turns a detected overflow into an error. Callers that find the overflow by a test of their own
// use checked(true, 0) just to raise it.
std::int64_t checked(bool overflow, std::int64_t v) {
  if (overflow) throw OverflowError("integer result does not fit in 64 bits");
  return v;
}

std::int64_t add_int(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // The builtin reports overflow instead of performing undefined signed arithmetic, so the sum may
  // be attempted before it is known to fit.
  const bool o = __builtin_add_overflow(a, b, &r);
  return checked(o, r);
}
std::int64_t sub_int(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  const bool o = __builtin_sub_overflow(a, b, &r);
  return checked(o, r);
}
std::int64_t mul_int(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  const bool o = __builtin_mul_overflow(a, b, &r);
  return checked(o, r);
}

// Raises by repeated squaring and expects exp to be zero or more. For 3**5 the result becomes 3, b
// runs through 9 and 81, and the last bit gives 3 * 81 = 243.
Value int_pow(std::int64_t base, std::int64_t exp) {
  std::int64_t result = 1;
  std::int64_t b = base;
  while (exp > 0) {
    if (exp & 1) result = mul_int(result, b);
    exp >>= 1;
    // The square after the last bit is skipped because it may overflow although the result fits:
    // 2**62 ends with b at 2**32, whose square is already too large.
    if (exp > 0) b = mul_int(b, b);
  }
  return Value::integer(result);
}

Value float_pow(double x, double y) {
  // Comes before the NaN test, because anything to the power zero is 1.0, NaN included.
  if (y == 0.0) return Value::real(1.0);
  if (std::isnan(x)) return Value::real(x == 1.0 ? 1.0 : x);
  if (x == 0.0 && y < 0.0 && std::isfinite(y)) throw ZeroDivisionError("0.0 cannot be raised to a negative power");
  // Python answers this case with a complex number, which Value does not offer here, so (-8) **
  // 0.5 is an error.
  if (x < 0.0 && std::isfinite(x) && std::isfinite(y) && std::floor(y) != y) {
    throw ValueError("a negative number raised to a fractional power has no real result");
  }
  const double r = std::pow(x, y);
  // An infinite result from finite operands is an overflow, as for 10.0 ** 400. An infinity that
  // was already an operand passes through.
  if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) throw OverflowError("(34, 'Numerical result out of range')");
  return Value::real(r);
}

// fmod gives the remainder the sign of the dividend, Python that of the divisor. For -7.5 % 2 fmod
// yields -1.5, and adding 2 gives 0.5. The caller has ruled out a zero divisor.
double float_mod(double vx, double wx) {
  double mod = std::fmod(vx, wx);
  if (mod != 0.0) {
    if ((wx < 0) != (mod < 0)) mod += wx;
  } else {
    // A zero remainder also takes the sign of the divisor, so 4.0 % -2.0 is -0.0.
    mod = std::copysign(0.0, wx);
  }
  return mod;
}

// Floors the quotient by way of the remainder: for -7.5 // 2 the remainder is -1.5, the division
// gives -3.0, and the differing signs lower it to -4.0. The divisor must not be zero.
double float_floordiv(double vx, double wx) {
  double mod = std::fmod(vx, wx);
  double div = (vx - mod) / wx;
  if (mod != 0.0) {
    if ((wx < 0) != (mod < 0)) div -= 1.0;
  }
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    // The quotient should be whole at this point, but rounding can leave it just under a whole
    // number; floor would then be one too low.
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, vx / wx);
  }
  return floordiv;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so "né" has three
  // bytes but counts as 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts the text before each byte that starts a character. At least one byte is taken per round, so
// the loop also ends on a stray continuation byte.
std::vector<std::string> split_code_points(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < s.size();) {
    std::size_t e = k + 1;
    while (e < s.size() && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
    out.emplace_back(s.substr(k, e - k));
    k = e;
  }
  return out;
}

// The elements an iteration over `v` visits (str: its characters, dict: its keys).
ValueList iterate(const Value& v) {
  // The result is a list of its own, which lets callers sort or move it without touching the value
  // iterated over.
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Tuple:
      return v.items();
    case Value::Kind::Str: {
      ValueList out;
      for (std::string& c : split_code_points(v.as_str())) out.push_back(Value::string(std::move(c)));
      return out;
    }
    case Value::Kind::Dict: {
      ValueList out;
      for (const auto& [k, val] : v.dict_items()) out.push_back(k);
      return out;
    }
    default:
      throw TypeError("'" + std::string(v.type_name()) + "' object is not iterable");
  }
}

// Python's <, or a TypeError for kinds it does not order.
bool less(const Value& a, const Value& b, std::string_view op = "<") {
  if (a.is_number() && b.is_number()) {
    // Two integers are compared as integers, since converting them to double would make neighbours
    // above 2**53 look equal.
    if (a.is_integral() && b.is_integral()) return a.as_int() < b.as_int();
    return a.as_float() < b.as_float();
  }
  // Comparing UTF-8 byte by byte gives the same order as comparing code points.
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();
  const bool seq = (a.kind() == Value::Kind::List || a.kind() == Value::Kind::Tuple) && a.kind() == b.kind();
  if (seq) {
    const ValueList& x = a.items();
    const ValueList& y = b.items();
    for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
      // The first unequal pair decides, so [1, 9] is below [2, 0]. If one sequence is a prefix of
      // the other, the shorter is the smaller. A list and a tuple are not ordered against each
      // other.
      if (!equal(x[k], y[k])) return less(x[k], y[k], op);
    }
    return x.size() < y.size();
  }
  throw TypeError("'" + std::string(op) + "' not supported between instances of '" + std::string(a.type_name()) +
                  "' and '" + std::string(b.type_name()) + "'");
}

std::int64_t float_to_int(double d) {
  if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
  const double t = std::trunc(d);
  // The bounds are plus and minus 2**63, both exact as doubles. The largest int64 is not, hence
  // ">=" on the upper side; -2**63 itself is allowed. The cast below would be undefined outside
  // this range.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
    throw OverflowError("integer result does not fit in 64 bits");
  }
  return static_cast<std::int64_t>(t);
}

}  // namespace

// Parses a whole text as a decimal integer: " -1_000 " gives -1000. Text that is no integer, such
// as "", "+", "1_" or "1.0", gives nullopt, while digits too large for 64 bits throw.
std::optional<std::int64_t> parse_python_int(std::string_view text) {
  const std::string stripped = strip_utf8(text);
  std::string_view s = stripped;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::string digits;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '_' && k > 0 && k + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[k - 1])) &&
        std::isdigit(static_cast<unsigned char>(s[k + 1]))) {
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    digits += s[k];
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The negative side reaches one further than the positive one, so the limit grows by one when a
  // minus was read.
  if (ec == std::errc::result_out_of_range || v > static_cast<std::uint64_t>(kIntMax) + (neg ? 1 : 0)) {
    throw OverflowError("integer text does not fit in 64 bits: " + std::string(text));
  }
  // Negated as unsigned, where wrapping is defined. For 9223372036854775808 this yields the
  // smallest int64, which negating a signed value could not produce.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

namespace {

struct MathFn {
  std::string_view name;
  double (*fn)(double);
};

double real_arg(const Value& v, std::string_view fn) {
  if (!v.is_number()) {
    throw TypeError(std::string(fn) + "() needs a real number, not '" + std::string(v.type_name()) + "'");
  }
  return v.as_float();
}

// Derives Python's errors from the result: NaN from an argument that is not NaN is a domain error,
// as for sqrt(-1), and infinity from a finite argument is a range error, as for exp(1000). NaN and
// infinite arguments pass through.
Value checked_math(double r, double x) {
  if (std::isnan(r) && !std::isnan(x)) throw ValueError("math domain error");
  if (std::isinf(r) && std::isfinite(x)) throw OverflowError("math range error");
  return Value::real(r);
}

// A function of one real added here becomes available both bare and as a member of math, because
// math_member and call_math search this table.
const std::vector<MathFn>& math_unary() {
  static const std::vector<MathFn> fns = {
      {"sin", [](double x) { return std::sin(x); }},     {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},     {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},   {"atan", [](double x) { return std::atan(x); }},
      {"sinh", [](double x) { return std::sinh(x); }},   {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},   {"asinh", [](double x) { return std::asinh(x); }},
      {"acosh", [](double x) { return std::acosh(x); }}, {"atanh", [](double x) { return std::atanh(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},   {"exp", [](double x) { return std::exp(x); }},
      {"log10", [](double x) { return std::log10(x); }}, {"log2", [](double x) { return std::log2(x); }},
      {"fabs", [](double x) { return std::fabs(x); }},   {"expm1", [](double x) { return std::expm1(x); }},
      {"log1p", [](double x) { return std::log1p(x); }},
      {"radians", [](double x) { return x * (M_PI / 180.0); }},
      {"degrees", [](double x) { return x * (180.0 / M_PI); }},
  };
  return fns;
}

// Each name here needs its own branch in call_math. One without a branch would reach the
// two-argument code at the end and be computed as pow.
const std::vector<std::string_view>& math_other() {
  static const std::vector<std::string_view> names = {"atan2", "hypot", "fmod", "copysign", "pow", "log", "floor",
                                                      "ceil", "trunc", "isnan", "isinf", "isfinite", "isclose"};
  return names;
}

const std::vector<std::string_view>& builtin_names() {
  static const std::vector<std::string_view> names = {"abs", "min", "max",  "int",    "float", "str",
                                                      "len", "round", "bool", "list", "tuple", "dict",
                                                      "sum", "sorted", "pow", "load_yaml"};
  return names;
}

// Constants come back as values, functions as a builtin whose name begins with "math."; call()
// uses that prefix to send them to call_math. An unknown name gives nullopt and leaves the error
// to the caller.
std::optional<Value> math_member(std::string_view name) {
  if (name == "pi") return Value::real(M_PI);
  if (name == "e") return Value::real(M_E);
  if (name == "tau") return Value::real(2 * M_PI);
  if (name == "inf") return Value::real(std::numeric_limits<double>::infinity());
  if (name == "nan") return Value::real(std::numeric_limits<double>::quiet_NaN());
  for (const MathFn& f : math_unary()) {
    if (f.name == name) return Value::builtin("math." + std::string(name));
  }
  for (std::string_view n : math_other()) {
    if (n == name) return Value::builtin("math." + std::string(name));
  }
  return std::nullopt;
}

// Walks a finished tree without changing it. It stores references to the scope and the context,
// which must outlive it.
class Evaluator {
 public:
  Evaluator(Scope& scope, Context& ctx) : scope_(scope), ctx_(ctx) {}

  Value eval(const Node& n) {
    switch (n.kind) {
      case N::Const:
        return n.value;
      case N::Name:
        return name(n.text);
      case N::List:
      case N::Tuple: {
        ValueList items;
        for (const NodePtr& k : n.kids) items.push_back(eval(*k));
        return n.kind == N::List ? Value::list(std::move(items)) : Value::tuple(std::move(items));
      }
      case N::Dict: {
        ValueItems items;
        for (std::size_t k = 0; k + 1 < n.kids.size(); k += 2) {
          Value key = eval(*n.kids[k]);
          // Rejects a list or dict as key before the value is evaluated.
          hashable(key);
          Value val = eval(*n.kids[k + 1]);
          // A linear search keeps the entries in the order written. A repeated key stays at its
          // first place and takes the last value.
          auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return equal(p.first, key); });
          if (it != items.end()) {
            it->second = std::move(val);
          } else {
            items.emplace_back(std::move(key), std::move(val));
          }
        }
        return Value::dict(std::move(items));
      }
      case N::Unary:
        return unary(n.text, eval(*n.kids[0]));
      case N::Binary:
        return binary(n.text, eval(*n.kids[0]), eval(*n.kids[1]));
      case N::Compare: {
        Value left = eval(*n.kids[0]);
        for (std::size_t k = 0; k < n.ops.size(); ++k) {
          Value right = eval(*n.kids[k + 1]);
          // Stops at the first comparison that fails, so in "5 < 1 < f()" f is not called. The
          // middle operand is moved to the left side and not evaluated twice.
          if (!compare(n.ops[k], left, right)) return Value::boolean(false);
          left = std::move(right);
        }
        return Value::boolean(true);
      }
      case N::And: {
        Value v;
        for (const NodePtr& k : n.kids) {
          v = eval(*k);
          // Returns the operand that decided and not a boolean: "0 and x" is 0 without looking up
          // x, and "2 and 3" is 3. Or works the same way with the test reversed.
          if (!truthy(v)) return v;
        }
        return v;
      }
      case N::Or: {
        Value v;
        for (const NodePtr& k : n.kids) {
          v = eval(*k);
          if (truthy(v)) return v;
        }
        return v;
      }
      case N::Not:
        return Value::boolean(!truthy(eval(*n.kids[0])));
      case N::IfElse:
        // Only the chosen branch is evaluated, so "1 / x if x else 0" does not divide by zero.
        return truthy(eval(*n.kids[0])) ? eval(*n.kids[1]) : eval(*n.kids[2]);
      case N::Call: {
        Value fn = eval(*n.kids[0]);
        ValueList args;
        for (std::size_t k = 1; k < n.kids.size(); ++k) args.push_back(eval(*n.kids[k]));
        return call(fn, args);
      }
      case N::Index: {
        Value target = eval(*n.kids[0]);
        const Node& sub = *n.kids[1];
        // A slice is handed over as a node because its bounds depend on the target's length and
        // may be absent. eval() itself refuses a Slice node.
        if (sub.kind == N::Slice) return slice(target, sub);
        return index(target, eval(sub));
      }
      case N::Attr:
        return attribute(eval(*n.kids[0]), n.text);
      case N::Slice:
        break;
    }
    throw SyntaxError("slices are allowed only inside [ ]");
  }

 private:
  Scope& scope_;
  Context& ctx_;

  Value name(const std::string& id) {
    // The scope is asked first, so a property named "pi" or "len" hides the built-in one.
    if (const Value* v = scope_.find(id, ctx_)) return *v;
    if (id.rfind("__", 0) != 0) {
      // Members of math come before the plain built-ins, so a bare pow is math.pow and pow(2, 3)
      // gives 8.0.
      if (std::optional<Value> m = math_member(id)) return *m;
      if (id == "math") return Value::module("math");
      if (id == "xacro") return Value::module("xacro");
      if (std::find(builtin_names().begin(), builtin_names().end(), id) != builtin_names().end()) {
        return Value::builtin(id);
      }
    }
    throw NameError("name '" + id + "' is not defined");
  }

  // Called before dict lookups, so that d[[1]] is a type error and not a missing key.
  static void hashable(const Value& key) {
    if (key.kind() == Value::Kind::List || key.kind() == Value::Kind::Dict) {
      throw TypeError("unhashable type: '" + std::string(key.type_name()) + "'");
    }
  }

  // Called with the size about to be built where it is known beforehand, or with a value just
  // above the limit to raise the error when a caller's own test has failed.
  void cap_size(std::size_t n) const {
    if (n > ctx_.limits().value_bytes) throw LimitExceeded("expression result larger than the limit");
  }

  Value repeat(const Value& seq, std::int64_t times) {
    // A zero or negative count gives an empty sequence, as in Python.
    const std::size_t n = times > 0 ? static_cast<std::size_t>(times) : 0;
    if (seq.is_str()) {
      // Divides the limit instead of multiplying the sizes, since the product could wrap around.
      // With a limit of 100, 'ab' * 60 compares 2 with 100 / 60 = 1 and fails, while 'ab' * 50
      // compares 2 with 2 and passes.
      if (n && seq.as_str().size() > ctx_.limits().value_bytes / n) cap_size(ctx_.limits().value_bytes + 1);
      std::string out;
      out.reserve(seq.as_str().size() * n);
      for (std::size_t k = 0; k < n; ++k) out += seq.as_str();
      return Value::string(std::move(out));
    }
    const ValueList& items = seq.items();
    // Each element is counted with the size of a Value; text or lists that it holds are not added.
    if (n && items.size() * sizeof(Value) > ctx_.limits().value_bytes / n) cap_size(ctx_.limits().value_bytes + 1);
    ValueList out;
    out.reserve(items.size() * n);
    for (std::size_t k = 0; k < n; ++k) out.insert(out.end(), items.begin(), items.end());
    return seq.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }

  Value unary(const std::string& op, const Value& v) {
    if (!v.is_number() || (op == "~" && !v.is_integral())) {
      throw TypeError("bad operand type for unary " + op + ": '" + std::string(v.type_name()) + "'");
    }
    // Rebuilt as an integer so that +True gives 1 and not True.
    if (op == "+") return v.is_integral() ? Value::integer(v.as_int()) : v;
    if (op == "~") return Value::integer(~v.as_int());
    if (v.is_integral()) {
      // The smallest int64 has no positive counterpart, so negating it is reported as an overflow.
      if (v.as_int() == kIntMin) checked(true, 0);
      return Value::integer(-v.as_int());
    }
    return Value::real(-v.as_float());
  }

  Value binary(const std::string& op, const Value& a, const Value& b) {
    // Booleans count as integers here, so True + True is 2. Integer operands are handled before
    // mixed numbers, which keeps them exact instead of passing through double.
    const bool ints = a.is_integral() && b.is_integral();
    const bool nums = a.is_number() && b.is_number();
    if (op == "+") {
      if (ints) {
        return Value::integer(add_int(a.as_int(), b.as_int()));
      }
      if (nums) return Value::real(a.as_float() + b.as_float());
      if (a.is_str() && b.is_str()) {
        cap_size(a.as_str().size() + b.as_str().size());
        return Value::string(a.as_str() + b.as_str());
      }
      if ((a.kind() == Value::Kind::List || a.kind() == Value::Kind::Tuple) && a.kind() == b.kind()) {
        cap_size((a.items().size() + b.items().size()) * sizeof(Value));
        ValueList out = a.items();
        out.insert(out.end(), b.items().begin(), b.items().end());
        return a.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
      }
      if (a.is_str() || b.is_str()) {
        const Value& other = a.is_str() ? b : a;
        throw TypeError("can only concatenate str (not \"" + std::string(other.type_name()) + "\") to str");
      }
      type_error_operands(op, a, b);
    }
    if (op == "-") {
      if (ints) {
        return Value::integer(sub_int(a.as_int(), b.as_int()));
      }
      if (nums) return Value::real(a.as_float() - b.as_float());
      type_error_operands(op, a, b);
    }
    if (op == "*") {
      if (ints) {
        return Value::integer(mul_int(a.as_int(), b.as_int()));
      }
      if (nums) return Value::real(a.as_float() * b.as_float());
      // Decides which kinds can be repeated. Both orders are tried below, so 3 * 'ab' equals 'ab'
      // * 3.
      const auto sequence = [](const Value& v) {
        return v.is_str() || v.kind() == Value::Kind::List || v.kind() == Value::Kind::Tuple;
      };
      if (sequence(a) && b.is_integral()) return repeat(a, b.as_int());
      if (sequence(b) && a.is_integral()) return repeat(b, a.as_int());
      type_error_operands(op, a, b);
    }
    if (op == "/") {
      if (!nums) type_error_operands(op, a, b);
      // Checking the divisor as a double covers an integer zero, 0.0 and -0.0 together; just the
      // message depends on the operand types.
      if (b.as_float() == 0.0) throw ZeroDivisionError(ints ? "division by zero" : "float division by zero");
      if (ints) return Value::real(int_true_divide(a.as_int(), b.as_int()));
      return Value::real(a.as_float() / b.as_float());
    }
    if (op == "//" || op == "%") {
      if (!nums) {
        if (op == "%" && a.is_str()) throw TypeError("printf-style formatting of str is not supported");
        type_error_operands(op, a, b);
      }
      if (ints) {
        const std::int64_t x = a.as_int();
        const std::int64_t y = b.as_int();
        if (y == 0) throw ZeroDivisionError("integer division or modulo by zero");
        // The smallest int64 divided by -1 does not fit, and C++ leaves both / and % undefined for
        // it. The remainder is known to be 0, while the quotient is an overflow.
        if (x == kIntMin && y == -1) {
          if (op == "%") return Value::integer(0);
          checked(true, 0);
        }
        std::int64_t q = x / y;
        std::int64_t r = x % y;
        // C++ truncates toward zero, Python rounds down. For -7 and 2 the division gives q = -3
        // and r = -1; the signs differ, so q becomes -4 and r becomes 1, and -4 * 2 + 1 is -7
        // again.
        if (r != 0 && ((r < 0) != (y < 0))) {
          q -= 1;
          r += y;
        }
        return Value::integer(op == "//" ? q : r);
      }
      const double y = b.as_float();
      if (y == 0.0) throw ZeroDivisionError(op == "//" ? "float floor division by zero" : "float modulo");
      return Value::real(op == "//" ? float_floordiv(a.as_float(), y) : float_mod(a.as_float(), y));
    }
    if (op == "**") {
      if (!nums) type_error_operands("** or pow()", a, b);
      if (ints) {
        // Stays an integer for exponents from zero up. A negative exponent falls through to the
        // floating-point version, so 2 ** -1 is 0.5.
        if (b.as_int() >= 0) return int_pow(a.as_int(), b.as_int());
        if (a.as_int() == 0) throw ZeroDivisionError("0.0 cannot be raised to a negative power");
      }
      return float_pow(a.as_float(), b.as_float());
    }
    if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
      if (!ints) type_error_operands(op, a, b);
      const std::int64_t x = a.as_int();
      const std::int64_t y = b.as_int();
      // Two booleans combine to a boolean, while a boolean and an integer give an integer.
      const bool bools = a.kind() == Value::Kind::Bool && b.kind() == Value::Kind::Bool;
      if (op == "&") return bools ? Value::boolean(x & y) : Value::integer(x & y);
      if (op == "|") return bools ? Value::boolean(x | y) : Value::integer(x | y);
      if (op == "^") return bools ? Value::boolean(x ^ y) : Value::integer(x ^ y);
      if (y < 0) throw ValueError("negative shift count");
      // Shifting by 64 or more is undefined in C++. From 63 on the result is known anyway: -1 for
      // negative numbers and 0 for the rest.
      if (op == ">>") return Value::integer(y >= 63 ? (x < 0 ? -1 : 0) : (x >> y));
      if (x == 0) return Value::integer(0);
      // Finds the overflow before shifting: for 5 << 61 the largest int64 shifted right by 61 is
      // 3, and 5 is above it.
      if (y >= 63 || (x > 0 ? x > (kIntMax >> y) : x < (kIntMin >> y))) checked(true, 0);
      return Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y));
    }
    throw SyntaxError("operator '" + op + "' is not supported");
  }

  // int / int rounded once to the nearest double, also for operands beyond
  // 2**53 where converting each operand first would round twice.
  static double int_true_divide(std::int64_t x, std::int64_t y) {
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    // Below 2**53 both operands convert to double exactly, so the division is the one step that
    // rounds.
    if (x > -exact && x < exact && y > -exact && y < exact) {
      return static_cast<double>(x) / static_cast<double>(y);
    }
    return static_cast<double>(static_cast<long double>(x) / static_cast<long double>(y));
  }

  // For a string this is a substring test, so the empty string is in every string. For a dict the
  // keys are searched, and for lists and tuples each element is compared with equal().
  bool contains(const Value& container, const Value& item) {
    if (container.is_str()) {
      if (!item.is_str()) {
        throw TypeError("'in <string>' requires string as left operand, not " + std::string(item.type_name()));
      }
      return container.as_str().find(item.as_str()) != std::string::npos;
    }
    if (container.kind() == Value::Kind::Dict) {
      hashable(item);
      return dict_find(container, item) != nullptr;
    }
    if (container.kind() == Value::Kind::List || container.kind() == Value::Kind::Tuple) {
      for (const Value& v : container.items()) {
        if (equal(v, item)) return true;
      }
      return false;
    }
    throw TypeError("argument of type '" + std::string(container.type_name()) + "' is not iterable");
  }

  bool compare(const std::string& op, const Value& a, const Value& b) {
    if (op == "==") return equal(a, b);
    if (op == "!=") return !equal(a, b);
    if (op == "<") return less(a, b, op);
    if (op == ">") return less(b, a, op);
    if (op == "<=") {
      // "Not greater" would be true for NaN, since comparisons with it are false. The extra test
      // makes nan <= 1 false, as IEEE and Python have it.
      if (a.is_number() && b.is_number()) return !less(b, a, op) && !(std::isnan(a.as_float()) || std::isnan(b.as_float()));
      return less(a, b, op) || equal(a, b);
    }
    if (op == ">=") {
      if (a.is_number() && b.is_number()) return !less(a, b, op) && !(std::isnan(a.as_float()) || std::isnan(b.as_float()));
      return less(b, a, op) || equal(a, b);
    }
    // The container is the right operand of "in", hence the swapped arguments.
    if (op == "in") return contains(b, a);
    if (op == "not in") return !contains(b, a);
    // Identity is defined here for None, booleans, builtins and modules. "x is None" works as in
    // Python, while two equal numbers, strings or lists are not "the same".
    const bool same = a.kind() == b.kind() &&
                      (a.is_none() || ((a.kind() == Value::Kind::Bool || a.kind() == Value::Kind::Builtin ||
                                        a.kind() == Value::Kind::Module) && equal(a, b)));
    return op == "is" ? same : !same;
  }

  static std::int64_t normalise_index(const Value& target, const Value& i, std::size_t size) {
    if (!i.is_integral()) {
      throw TypeError(std::string(target.type_name()) + " indices must be integers or slices, not " +
                      std::string(i.type_name()));
    }
    std::int64_t k = i.as_int();
    const auto n = static_cast<std::int64_t>(size);
    // Negative positions count from the end: with size 3, -1 becomes 2, while 3 and -4 are out of
    // range. The result is at least 0 and below size, so callers can use it unchecked.
    if (k < 0) k += n;
    if (k < 0 || k >= n) throw IndexError(std::string(target.type_name()) + " index out of range");
    return k;
  }

  Value index(const Value& target, const Value& i) {
    switch (target.kind()) {
      case Value::Kind::List:
      case Value::Kind::Tuple:
        return target.items()[static_cast<std::size_t>(normalise_index(target, i, target.items().size()))];
      case Value::Kind::Str: {
        // Split into characters first, so the index counts code points and a multi-byte character
        // is returned whole.
        const std::vector<std::string> chars = split_code_points(target.as_str());
        return Value::string(chars[static_cast<std::size_t>(normalise_index(target, i, chars.size()))]);
      }
      case Value::Kind::Dict: {
        hashable(i);
        if (const Value* v = dict_find(target, i)) return *v;
        throw KeyError(py_repr(i));
      }
      default:
        throw TypeError("'" + std::string(target.type_name()) + "' object is not subscriptable");
    }
  }

  Value slice(const Value& target, const Node& s) {
    const bool text = target.is_str();
    if (!text && target.kind() != Value::Kind::List && target.kind() != Value::Kind::Tuple) {
      throw TypeError("'" + std::string(target.type_name()) + "' object is not subscriptable");
    }
    std::vector<std::string> chars;
    if (text) chars = split_code_points(target.as_str());
    const auto n = static_cast<std::int64_t>(text ? chars.size() : target.items().size());
    // An omitted bound and an explicit None both mean "use the default".
    auto bound = [&](const NodePtr& node) -> std::optional<std::int64_t> {
      if (!node) return std::nullopt;
      Value v = eval(*node);
      if (v.is_none()) return std::nullopt;
      if (!v.is_integral()) throw TypeError("slice indices must be integers or None");
      return v.as_int();
    };
    const std::optional<std::int64_t> lo = bound(s.kids[0]);
    const std::optional<std::int64_t> hi = bound(s.kids[1]);
    const std::int64_t step = bound(s.kids[2]).value_or(1);
    if (step == 0) throw ValueError("slice step cannot be zero");
    auto clamp = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
      // The default skips the adjustment for negatives. With a step below zero the default stop of
      // -1 means "before the first element", whereas a written -1 means the last one.
      if (!v) return dflt;
      std::int64_t x = *v;
      if (x < 0) x += n;
      // Bounds outside the sequence are pulled in and raise no error: for length 5, [-10:2] covers
      // 0 and 1. Going backwards the range is -1 to n - 1, so [::-1] starts at 4 and stops before
      // -1, visiting all five.
      if (step > 0) return std::clamp<std::int64_t>(x, 0, n);
      return std::clamp<std::int64_t>(x, -1, n - 1);
    };
    const std::int64_t start = clamp(lo, step > 0 ? 0 : n - 1);
    const std::int64_t stop = clamp(hi, step > 0 ? n : -1);
    std::string out_text;
    ValueList out;
    for (std::int64_t k = start; step > 0 ? k < stop : k > stop; k += step) {
      if (text) {
        out_text += chars[static_cast<std::size_t>(k)];
      } else {
        out.push_back(target.items()[static_cast<std::size_t>(k)]);
      }
    }
    if (text) return Value::string(std::move(out_text));
    return target.kind() == Value::Kind::List ? Value::list(std::move(out)) : Value::tuple(std::move(out));
  }

  Value attribute(const Value& target, const std::string& attr) {
    // Methods come before dict keys, so d.items is the method even if d has the key "items";
    // d['items'] reads the key.
    if (has_method(target, attr)) return Value::method(attr, target);
    // Of the names with two leading underscores only __len__ gets through, by way of has_method
    // above.
    const bool dunder = attr.rfind("__", 0) == 0;
    if (!dunder) {
      if (target.kind() == Value::Kind::Dict) {
        // Lets "d.mass" stand for d['mass'], which reads well for values loaded from YAML.
        if (const Value* v = dict_find(target, Value::string(attr))) return *v;
      } else if (target.kind() == Value::Kind::Namespace) {
        if (const Value* v = target.scope()->find(attr, ctx_, true)) return *v;
      } else if (target.kind() == Value::Kind::Module && target.as_str() == "math") {
        if (std::optional<Value> m = math_member(attr)) return *m;
      } else if (target.kind() == Value::Kind::Module && target.as_str() == "xacro" && attr == "load_yaml") {
        return Value::builtin("load_yaml");
      }
    }
    throw AttributeError("'" + std::string(target.type_name()) + "' object has no attribute '" + attr + "'");
  }

  // The methods of the built-in types that descriptions use; __len__ is the
  // one special name allowed, as len() of its object.
  static bool has_method(const Value& target, std::string_view name) {
    // These lists decide what call_method gets to see. It ends in fall-through cases, join for
    // strings and keys, values or items for dicts, so a name added here without its own branch
    // there would run as one of those.
    static const std::vector<std::string_view> str_methods = {
        "startswith", "endswith", "lower", "upper", "strip", "lstrip", "rstrip", "replace",
        "split",      "join",     "find",  "count", "__len__"};
    static const std::vector<std::string_view> dict_methods = {"get", "keys", "values", "items", "__len__"};
    static const std::vector<std::string_view> seq_methods = {"index", "count", "__len__"};
    const auto in = [&](const std::vector<std::string_view>& names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    switch (target.kind()) {
      case Value::Kind::Str:
        return in(str_methods);
      case Value::Kind::Dict:
        return in(dict_methods);
      case Value::Kind::List:
      case Value::Kind::Tuple:
        return in(seq_methods);
      default:
        return false;
    }
  }

  // The returned reference points into v, so it is valid only while that value lives.
  static const std::string& text_arg(const std::string& fn, const Value& v) {
    if (!v.is_str()) throw TypeError(fn + "() argument must be str, not " + std::string(v.type_name()));
    return v.as_str();
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

  static std::string strip_chars(const std::string& s, const ValueList& args, bool left, bool right, const std::string& fn) {
    arity(fn, args, 0, 1);
    const bool blanks = args.empty() || args[0].is_none();
    const std::string chars = blanks ? std::string() : text_arg(fn, args[0]);
    // The argument is a set of characters and not a prefix or suffix: 'abba1'.lstrip('ab') gives
    // '1'. Without an argument, or with None, blanks are dropped.
    const auto drop = [&](char c) { return blanks ? is_space(c) : chars.find(c) != std::string::npos; };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (left && b < e && drop(s[b])) ++b;
    while (right && e > b && drop(s[e - 1])) --e;
    return s.substr(b, e - b);
  }

  Value call_method(const std::string& m, const Value& self, const ValueList& args) {
    if (m == "__len__") {
      arity(m, args, 0, 0);
      return call(Value::builtin("len"), {self});
    }
    if (self.kind() == Value::Kind::Dict) {
      if (m == "get") {
        arity(m, args, 1, 2);
        hashable(args[0]);
        if (const Value* v = dict_find(self, args[0])) return *v;
        return args.size() > 1 ? args[1] : Value::none();
      }
      arity(m, args, 0, 0);
      ValueList out;
      // Builds a list with the current content, not a live view as in Python; "items" gives pairs
      // as tuples.
      for (const auto& [k, v] : self.dict_items()) {
        out.push_back(m == "keys" ? k : m == "values" ? v : Value::tuple({k, v}));
      }
      return Value::list(std::move(out));
    }
    if (self.kind() == Value::Kind::List || self.kind() == Value::Kind::Tuple) {
      arity(m, args, 1, 1);
      std::int64_t count = 0;
      for (std::size_t k = 0; k < self.items().size(); ++k) {
        if (!equal(self.items()[k], args[0])) continue;
        // index returns at the first match, while count goes on to the end. If index finds
        // nothing, the loop ends and the error below is raised.
        if (m == "index") return Value::integer(static_cast<std::int64_t>(k));
        ++count;
      }
      if (m == "index") throw ValueError(py_repr(args[0]) + " is not in " + std::string(self.type_name()));
      return Value::integer(count);
    }
    const std::string& s = self.as_str();
    if (m == "startswith" || m == "endswith") {
      arity(m, args, 1, 1);
      // A tuple argument offers several alternatives, and one match is enough.
      const ValueList options = args[0].kind() == Value::Kind::Tuple ? args[0].items() : ValueList{args[0]};
      for (const Value& o : options) {
        const std::string& a = text_arg(m, o);
        // The length is checked first, because the start position for endswith would wrap around
        // when the argument is longer than the text.
        const bool hit = a.size() <= s.size() &&
                         (m == "startswith" ? s.compare(0, a.size(), a) == 0 : s.compare(s.size() - a.size(), a.size(), a) == 0);
        if (hit) return Value::boolean(true);
      }
      return Value::boolean(false);
    }
    if (m == "lower" || m == "upper") {
      arity(m, args, 0, 0);
      std::string out = s;
      for (char& c : out) c = static_cast<char>(m == "lower" ? std::tolower(static_cast<unsigned char>(c)) : std::toupper(static_cast<unsigned char>(c)));
      return Value::string(std::move(out));
    }
    if (m == "strip") return Value::string(strip_chars(s, args, true, true, m));
    if (m == "lstrip") return Value::string(strip_chars(s, args, true, false, m));
    if (m == "rstrip") return Value::string(strip_chars(s, args, false, true, m));
    if (m == "find" || m == "count") {
      arity(m, args, 1, 1);
      const std::string& sub = text_arg(m, args[0]);
      if (m == "find") {
        const std::size_t at = s.find(sub);
        // The byte position is converted to a character position: in 'éa' the 'a' is at byte 2 but
        // index 1 is returned.
        return Value::integer(at == std::string::npos ? -1 : static_cast<std::int64_t>(code_points(std::string_view(s).substr(0, at))));
      }
      // An empty text matches before each character and at the end, so 'abc'.count('') is 4. It
      // also has to be handled apart because the loop below would not advance.
      if (sub.empty()) return Value::integer(static_cast<std::int64_t>(code_points(s)) + 1);
      std::int64_t n = 0;
      // Continues after the match, so overlaps are not counted: 'aaa'.count('aa') is 1.
      for (std::size_t at = s.find(sub); at != std::string::npos; at = s.find(sub, at + sub.size())) ++n;
      return Value::integer(n);
    }
    if (m == "replace") {
      arity(m, args, 2, 3);
      const std::string& from = text_arg(m, args[0]);
      const std::string& to = text_arg(m, args[1]);
      std::int64_t left = args.size() > 2 && args[2].is_integral() ? args[2].as_int() : -1;
      if (from.empty()) throw ValueError("replace() of an empty text is not supported");
      std::string out;
      std::size_t pos = 0;
      // A limit of -1 means no limit, since counting down from it does not meet zero.
      // 'aaa'.replace('a', 'b', 2) replaces two, and the rest is appended after the loop, giving
      // 'bba'.
      for (std::size_t at = s.find(from); at != std::string::npos && left != 0; at = s.find(from, pos), --left) {
        out.append(s, pos, at - pos);
        out += to;
        pos = at + from.size();
        // Checked inside the loop, so a growing result is stopped after the replacement that
        // exceeds the limit.
        cap_size(out.size());
      }
      out.append(s, pos, std::string::npos);
      cap_size(out.size());
      return Value::string(std::move(out));
    }
    if (m == "split") {
      arity(m, args, 0, 2);
      const bool blanks = args.empty() || args[0].is_none();
      std::int64_t left = args.size() > 1 && args[1].is_integral() ? args[1].as_int() : -1;
      ValueList out;
      if (blanks) {
        std::size_t k = 0;
        while (k < s.size()) {
          while (k < s.size() && is_space(s[k])) ++k;
          if (k == s.size()) break;
          // The allowed splits are used up, so the rest stays in one piece: 'a  b c'.split(None,
          // 1) gives ['a', 'b c'].
          if (left == 0) {
            out.push_back(Value::string(s.substr(k)));
            break;
          }
          std::size_t e = k;
          while (e < s.size() && !is_space(s[e])) ++e;
          out.push_back(Value::string(s.substr(k, e - k)));
          --left;
          k = e;
        }
        return Value::list(std::move(out));
      }
      const std::string& sep = text_arg(m, args[0]);
      if (sep.empty()) throw ValueError("empty separator");
      std::size_t pos = 0;
      for (std::size_t at = s.find(sep); at != std::string::npos && left != 0; at = s.find(sep, pos), --left) {
        out.push_back(Value::string(s.substr(pos, at - pos)));
        pos = at + sep.size();
      }
      // The part after the last separator is added even if empty: 'a,,b'.split(',') gives 'a', ''
      // and 'b', and ''.split(',') gives one empty string.
      out.push_back(Value::string(s.substr(pos)));
      return Value::list(std::move(out));
    }
    // join
    arity(m, args, 1, 1);
    std::string out;
    // A flag and not a test for an empty result, because the first item may be empty:
    // ','.join(['', 'a']) has to give ',a'.
    bool first = true;
    for (const Value& item : iterate(args[0])) {
      if (!item.is_str()) throw TypeError("sequence item: expected str instance, " + std::string(item.type_name()) + " found");
      if (!first) out += s;
      first = false;
      out += item.as_str();
      cap_size(out.size());
    }
    return Value::string(std::move(out));
  }

  // Both bounds are inclusive. Callers run it before touching args, which is what makes their
  // direct access to args[0] valid.
  static void arity(const std::string& fn, const ValueList& args, std::size_t lo, std::size_t hi) {
    if (args.size() < lo || args.size() > hi) {
      throw TypeError(fn + "() takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                      " arguments (" + std::to_string(args.size()) + " given)");
    }
  }

  Value extreme(const std::string& fn, const ValueList& args, bool want_max) {
    if (args.empty()) throw TypeError(fn + " expected at least 1 argument, got 0");
    // A single argument is taken as a sequence to search, several as the candidates themselves, so
    // max([1, 2]) and max(1, 2) agree while max(3) is a type error.
    const ValueList items = args.size() == 1 ? iterate(args[0]) : args;
    if (items.empty()) throw ValueError(fn + "() arg is an empty sequence");
    const Value* best = &items[0];
    for (const Value& v : items) {
      // The comparison is strict, so among equal candidates the first one stays.
      if (want_max ? less(*best, v, ">") : less(v, *best, "<")) best = &v;
    }
    return *best;
  }

  Value round_value(const ValueList& args) {
    arity("round", args, 1, 2);
    const Value& x = args[0];
    if (!x.is_number()) throw TypeError("type " + std::string(x.type_name()) + " doesn't define __round__ method");
    if (args.size() == 1 || args[1].is_none()) {
      if (x.is_integral()) return Value::integer(x.as_int());
      const double d = x.as_float();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
      return Value::integer(float_to_int(std::nearbyint(d)));  // default rounding mode: ties to even
    }
    if (!args[1].is_integral()) throw TypeError("'" + std::string(args[1].type_name()) + "' object cannot be interpreted as an integer");
    const std::int64_t nd = args[1].as_int();
    if (x.is_integral()) {
      // Rounding an integer to decimals after the point changes nothing; only a negative digit
      // count, meaning tens, hundreds and so on, needs the work below.
      if (nd >= 0) return Value::integer(x.as_int());
      if (nd < -18) return Value::integer(0);
      std::int64_t p = 1;
      for (std::int64_t k = 0; k < -nd; ++k) p *= 10;
      const std::int64_t v = x.as_int();
      std::int64_t q = v / p;
      std::int64_t r = v % p;
      // Moves the remainder into the range from 0 to p - 1, so the tie rule below works for
      // negative numbers too: -250 with p = 100 becomes q = -3 and r = 50.
      if (r < 0) {
        r += p;
        q -= 1;
      }
      // A tie goes to the even quotient: round(250, -2) has q = 2 and stays at 200, round(350, -2)
      // has q = 3 and becomes 400.
      if (2 * r > p || (2 * r == p && (q & 1))) q += 1;
      return Value::integer(mul_int(q, p));
    }
    // Clamped before the narrowing cast. The limits of 400 lie beyond the decimal range of a
    // double on both sides.
    const int digits = static_cast<int>(std::clamp<std::int64_t>(nd, -400, 400));
    return Value::real(round_half_even(x.as_float(), digits));
  }

  Value call(const Value& fn, const ValueList& args) {
    if (fn.kind() != Value::Kind::Builtin) {
      throw TypeError("'" + std::string(fn.type_name()) + "' object is not callable");
    }
    ctx_.check_deadline();
    const std::string& f = fn.as_str();
    // Methods are sorted out first, because they share the Builtin kind but carry the object they
    // belong to.
    if (fn.is_method()) return call_method(f, fn.bound_self(), args);
    if (f.rfind("math.", 0) == 0) return call_math(f.substr(5), args);
    if (f == "abs") {
      arity(f, args, 1, 1);
      // Builds the negative magnitude and lets unary() negate it: abs(5) passes -5. The smallest
      // int64 can thus be handed over as it is, and unary() reports the overflow.
      if (args[0].is_integral()) return unary("-", Value::integer(args[0].as_int() < 0 ? args[0].as_int() : -args[0].as_int()));
      if (args[0].is_number()) return Value::real(std::fabs(args[0].as_float()));
      throw TypeError("bad operand type for abs(): '" + std::string(args[0].type_name()) + "'");
    }
    if (f == "min" || f == "max") return extreme(f, args, f == "max");
    if (f == "len") {
      arity(f, args, 1, 1);
      const Value& v = args[0];
      if (v.is_str()) return Value::integer(static_cast<std::int64_t>(code_points(v.as_str())));
      if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::Tuple) {
        return Value::integer(static_cast<std::int64_t>(v.items().size()));
      }
      if (v.kind() == Value::Kind::Dict) return Value::integer(static_cast<std::int64_t>(v.dict_items().size()));
      throw TypeError("object of type '" + std::string(v.type_name()) + "' has no len()");
    }
    if (f == "str") {
      arity(f, args, 0, 1);
      // The size is asked for before the text is built, so a value too large to print is refused
      // without making its string.
      if (!args.empty() && text_exceeds(args[0], ctx_.limits().value_bytes)) cap_size(ctx_.limits().value_bytes + 1);
      return Value::string(args.empty() ? std::string() : py_str(args[0]));
    }
    if (f == "bool") {
      arity(f, args, 0, 1);
      return Value::boolean(!args.empty() && truthy(args[0]));
    }
    if (f == "int") {
      arity(f, args, 0, 1);
      if (args.empty()) return Value::integer(0);
      const Value& v = args[0];
      if (v.is_integral()) return Value::integer(v.as_int());
      // Truncates toward zero: int(2.9) is 2 and int(-2.9) is -2. NaN and infinity raise errors in
      // float_to_int.
      if (v.kind() == Value::Kind::Float) return Value::integer(float_to_int(v.as_float()));
      if (v.is_str()) {
        // Text that is no integer gives nullopt and the ValueError below, while digits that are
        // too large have already thrown an OverflowError.
        if (std::optional<std::int64_t> i = parse_python_int(v.as_str())) return Value::integer(*i);
        throw ValueError("invalid literal for int() with base 10: " + py_repr(v));
      }
      throw TypeError("int() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
    }
    if (f == "float") {
      arity(f, args, 0, 1);
      if (args.empty()) return Value::real(0.0);
      const Value& v = args[0];
      if (v.is_number()) return Value::real(v.as_float());
      if (v.is_str()) {
        if (std::optional<double> d = optional_float(v.as_str())) return Value::real(*d);
        throw ValueError("could not convert string to float: " + py_repr(v));
      }
      throw TypeError("float() argument must be a string or a real number, not '" + std::string(v.type_name()) + "'");
    }
    if (f == "round") return round_value(args);
    if (f == "list" || f == "tuple") {
      arity(f, args, 0, 1);
      ValueList items = args.empty() ? ValueList{} : iterate(args[0]);
      return f == "list" ? Value::list(std::move(items)) : Value::tuple(std::move(items));
    }
    if (f == "dict") {
      arity(f, args, 0, 1);
      if (args.empty()) return Value::dict({});
      if (args[0].kind() == Value::Kind::Dict) return args[0];
      throw TypeError("dict() takes a dict here");
    }
    if (f == "sorted") {
      arity(f, args, 1, 1);
      ValueList items = iterate(args[0]);
      // The sort is stable, so equal elements keep their order. Elements that cannot be ordered
      // make less() throw, which abandons this local list and leaves the argument as it was.
      std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) { return less(a, b); });
      return Value::list(std::move(items));
    }
    if (f == "sum") {
      arity(f, args, 1, 2);
      Value total = args.size() > 1 ? args[1] : Value::integer(0);
      if (total.is_str()) throw TypeError("sum() can't sum strings [use ''.join(seq) instead]");
      // Adds through binary(), so overflow checks and type errors match "+". With a start value
      // lists can be joined as well: sum([[1], [2]], []) is [1, 2].
      for (const Value& v : iterate(args[0])) total = binary("+", total, v);
      return total;
    }
    if (f == "pow") {
      arity(f, args, 2, 2);
      return binary("**", args[0], args[1]);
    }
    if (f == "load_yaml") {
      arity(f, args, 1, 1);
      if (!args[0].is_str()) throw TypeError("load_yaml() takes a file name");
      return load_yaml(args[0].as_str(), ctx_);
    }
    throw NameError("name '" + f + "' is not defined");
  }

  Value call_math(const std::string& f, const ValueList& args) {
    for (const MathFn& m : math_unary()) {
      if (m.name == f) {
        arity(f, args, 1, 1);
        const double x = real_arg(args[0], f);
        return checked_math(m.fn(x), x);
      }
    }
    if (f == "floor" || f == "ceil" || f == "trunc") {
      arity(f, args, 1, 1);
      // An integer is returned as it is; going through double would alter values above 2**53.
      if (args[0].is_integral()) return Value::integer(args[0].as_int());
      const double x = real_arg(args[0], f);
      // The result is an integer as in Python, so NaN, infinity and values beyond 64 bits raise
      // errors in float_to_int.
      return Value::integer(float_to_int(f == "floor" ? std::floor(x) : f == "ceil" ? std::ceil(x) : std::trunc(x)));
    }
    if (f == "isnan" || f == "isinf" || f == "isfinite") {
      arity(f, args, 1, 1);
      const double x = real_arg(args[0], f);
      return Value::boolean(f == "isnan" ? std::isnan(x) : f == "isinf" ? std::isinf(x) : std::isfinite(x));
    }
    if (f == "log") {
      arity(f, args, 1, 2);
      const double x = real_arg(args[0], f);
      if (x <= 0) throw ValueError("math domain error");
      if (args.size() == 1) return Value::real(std::log(x));
      const double b = real_arg(args[1], f);
      if (b <= 0) throw ValueError("math domain error");
      // The logarithm of 1 is zero and would be the divisor below.
      if (b == 1.0) throw ZeroDivisionError("float division by zero");
      return Value::real(std::log(x) / std::log(b));
    }
    if (f == "hypot") {
      double acc = 0;
      // Folds any number of arguments: for 3 and 4 the value runs 0, 3, 5. Without arguments the
      // result is 0.0.
      for (const Value& a : args) acc = std::hypot(acc, real_arg(a, f));
      return Value::real(acc);
    }
    if (f == "isclose") {
      arity(f, args, 2, 2);
      const double a = real_arg(args[0], f);
      const double b = real_arg(args[1], f);
      // Settles equal infinities, whose difference would be NaN.
      if (a == b) return Value::boolean(true);
      if (std::isinf(a) || std::isinf(b)) return Value::boolean(false);
      const double diff = std::fabs(b - a);
      // The tolerance is relative to the larger operand, so nothing but zero is close to zero: for
      // 0 and 1e-12 the difference far exceeds 1e-09 * 1e-12.
      return Value::boolean(diff <= 1e-09 * std::fabs(b) || diff <= 1e-09 * std::fabs(a));
    }
    // The names that get this far, atan2, copysign, fmod and pow, each take two numbers; pow is
    // what remains after the other three.
    arity(f, args, 2, 2);
    const double x = real_arg(args[0], f);
    const double y = real_arg(args[1], f);
    if (f == "atan2") return Value::real(std::atan2(x, y));
    if (f == "copysign") return Value::real(std::copysign(x, y));
    if (f == "fmod") {
      if (y == 0.0 || std::isinf(x)) {
        // A NaN operand is let through and gives NaN; otherwise a zero divisor or an infinite
        // dividend is a domain error.
        if (!std::isnan(x) && !std::isnan(y)) throw ValueError("math domain error");
      }
      return Value::real(std::fmod(x, y));
    }
    // math.pow: C pow with Python's domain checks.
    if (x == 0.0 && y < 0.0) throw ValueError("math domain error");
    if (x < 0.0 && std::isfinite(x) && std::isfinite(y) && std::floor(y) != y) throw ValueError("math domain error");
    const double r = std::pow(x, y);
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) throw OverflowError("math range error");
    return Value::real(r);
  }
};

// Rethrows `e` as the same type with the expression appended to its message.
template <class E>
[[noreturn]] void rethrow_as(const XacroError& e, const std::string& suffix) {
  throw E(e.message() + suffix);
}

// Must be called from a catch block, because the final bare throw rethrows the exception being
// handled. Types not in the chain, such as AccessDenied and ReadError, leave unchanged; a listed
// type is thrown anew, so its type name survives while the message gains the expression.
[[noreturn]] void rethrow_with_expression(const XacroError& e, std::string_view expression) {
  const std::string suffix = " (in expression " + quote_for_message(expression, 200) + ")";
  const std::string_view t = e.type_name();
  if (t == NameError::kTypeName) rethrow_as<NameError>(e, suffix);
  if (t == TypeError::kTypeName) rethrow_as<TypeError>(e, suffix);
  if (t == ValueError::kTypeName) rethrow_as<ValueError>(e, suffix);
  if (t == ZeroDivisionError::kTypeName) rethrow_as<ZeroDivisionError>(e, suffix);
  if (t == OverflowError::kTypeName) rethrow_as<OverflowError>(e, suffix);
  if (t == KeyError::kTypeName) rethrow_as<KeyError>(e, suffix);
  if (t == IndexError::kTypeName) rethrow_as<IndexError>(e, suffix);
  if (t == AttributeError::kTypeName) rethrow_as<AttributeError>(e, suffix);
  if (t == SyntaxError::kTypeName) rethrow_as<SyntaxError>(e, suffix);
  if (t == LimitExceeded::kTypeName) rethrow_as<LimitExceeded>(e, suffix);
  throw;
}

}  // namespace

Value evaluate_expression(std::string_view expression, Scope& scope, Context& ctx) {
  ctx.check_deadline();
  try {
    // Tokens and nodes own their strings, so the tree stays valid after the temporary Lexer and
    // Parser are gone.
    NodePtr tree = Parser(Lexer(expression).run()).parse();
    return Evaluator(scope, ctx).eval(*tree);
  } catch (const XacroError& e) {
    // Errors of an inner expression (a property's own text) already name it.
    if (e.message().find(" (in expression ") != std::string::npos) throw;
    rethrow_with_expression(e, expression);
  }
}

}  // namespace kinemora::xacro
