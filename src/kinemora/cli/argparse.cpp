/*
 * Parses command lines in the style of Python's argparse and prints matching usage and help text.
 * A Parser is first filled through add() and its wrappers; parse() then hands the tokens to
 * ParseRun. There run() walks them from left to right, match() finds the option a token names,
 * convert() checks values, and finish() deals out the collected positionals and looks for missing
 * arguments. A subcommand recurses into run() with the same Namespace and the same list of
 * unrecognized tokens. User errors travel as UsageError up to parse(), which prints them and
 * returns 2.
 */
#include "kinemora/cli/argparse.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>


namespace kinemora::cli {

namespace {

constexpr std::size_t kWidth = 78;        // the help formatter's line width
constexpr std::size_t kMaxHelpColumn = 24;

std::string upper(std::string s) {
  // The cast to unsigned char is required: toupper() is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string strip(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Digits with single underscores between them; at least one digit.
bool digit_run(const std::string& s, std::size_t& i, std::string& out) {
  const std::size_t start = i;
  // An underscore is accepted only straight after a digit and straight before another. "1_000"
  // yields "1000", while "1__0" stops at the first underscore and leaves i there, so the callers'
  // end-of-text check rejects it.
  bool last_digit = false;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out.push_back(c);
      last_digit = true;
      ++i;
    } else if (c == '_' && last_digit && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      last_digit = false;
      ++i;
    } else {
      break;
    }
  }
  return i > start && !out.empty();
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& s : items) q.push_back("'" + s + "'");
  return join(q, ", ");
}

// Separates negative values from options: "-5", "-.5" and "-1.5" count as numbers, "-5." and
// "-1e3" do not.
bool looks_like_negative_number(const std::string& t) {
  if (t.size() < 2 || t[0] != '-') return false;
  std::size_t i = 1;
  bool digits_before = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    ++i;
    digits_before = true;
  }
  if (i == t.size()) return digits_before;
  if (t[i] != '.') return false;
  ++i;
  bool digits_after = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    ++i;
    digits_after = true;
  }
  return i == t.size() && digits_after;
}

// A lone "-" is a value, as it is too short to be an option. "--" does pass this test, so callers
// compare with "--" themselves.
bool option_like(const std::string& t) {
  if (t.size() < 2 || t[0] != '-') return false;
  if (looks_like_negative_number(t)) return false;
  return true;
}

// The placeholder shown for a value: an explicit metavar wins, then the choices as "{a,b}", then
// the dest, in upper case for options only.
std::string metavar_of(const ArgSpec& a) {
  if (!a.metavar.empty()) return a.metavar;
  if (!a.choices.empty()) return "{" + join(a.choices, ",") + "}";
  return a.is_positional() ? a.dest : upper(a.dest);
}

// The name used in error messages; an option shows all its flags, as in "-o/--output".
std::string arg_name(const ArgSpec& a) {
  if (a.is_positional()) return a.metavar.empty() ? a.dest : a.metavar;
  return join(a.flags, "/");
}

// Word-wraps `text` to `width` columns.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) {
    // The 1 is the blank that joins the word to the line. The test needs a non-empty line, so a
    // word longer than the width gets a line of its own uncut and no empty line is emitted before
    // it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Thrown for mistakes of the user. It carries the parser that was reading, so that a mistake
// inside a subcommand shows that subcommand's usage. The pointer is borrowed and must not outlive
// the parser.
struct UsageError {
  const Parser* parser;
  std::string message;
};

}  // namespace

bool ArgSpec::is_positional() const { return flags.empty(); }

// ---------------------------------------------------------------- Namespace

bool Namespace::has(const std::string& dest) const { return values.count(dest) > 0; }

// An absent field and a field holding monostate both count as none. has() differs: it is true for
// a field that is present but holds no value.
bool Namespace::is_none(const std::string& dest) const {
  const auto it = values.find(dest);
  return it == values.end() || std::holds_alternative<std::monostate>(it->second);
}

namespace {
template <typename T>
const T& get_as(const std::map<std::string, ArgValue>& values, const std::string& dest) {
  const auto it = values.find(dest);
  // Both failures here are logic_error because they mean a handler asks for a field that its
  // parser did not register, or with the wrong type; they are not input mistakes and do not go
  // through UsageError.
  if (it == values.end()) throw std::logic_error("parsed arguments have no field '" + dest + "'");
  const T* v = std::get_if<T>(&it->second);
  if (!v) throw std::logic_error("parsed argument '" + dest + "' has another type");
  return *v;
}
}  // namespace

const std::string& Namespace::text(const std::string& dest) const { return get_as<std::string>(values, dest); }

std::optional<std::string> Namespace::opt_text(const std::string& dest) const {
  if (is_none(dest)) return std::nullopt;
  return text(dest);
}

bool Namespace::flag(const std::string& dest) const { return get_as<bool>(values, dest); }

long long Namespace::integer(const std::string& dest) const { return get_as<long long>(values, dest); }

double Namespace::real(const std::string& dest) const {
  const auto it = values.find(dest);
  if (it != values.end()) {
    // An integer is widened, so a real option may be registered with an integer default such as 5
    // and still be read as 5.0. Other types fall through to get_as(), which throws.
    if (const auto* i = std::get_if<long long>(&it->second)) return static_cast<double>(*i);
  }
  return get_as<double>(values, dest);
}

std::optional<std::vector<std::string>> Namespace::list(const std::string& dest) const {
  if (is_none(dest)) return std::nullopt;
  return get_as<std::vector<std::string>>(values, dest);
}

std::string Namespace::text_or(const std::string& dest, const std::string& fallback) const {
  // The fallback serves only a field that is absent. One that is present without a value goes to
  // text(), which throws.
  return has(dest) ? text(dest) : fallback;
}

bool Namespace::flag_or(const std::string& dest, bool fallback) const { return has(dest) ? flag(dest) : fallback; }

double Namespace::real_or(const std::string& dest, double fallback) const { return has(dest) ? real(dest) : fallback; }

// ---------------------------------------------------------------- numbers

std::optional<long long> parse_python_int(const std::string& text) {
  const std::string s = strip(text);
  std::size_t i = 0;
  std::string digits;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The run must reach the end of the stripped text, so "12abc", "1_" and an empty text give
  // nullopt.
  if (!digit_run(s, i, digits) || i != s.size()) return std::nullopt;
  // strtoll() sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  // The sign was taken off before conversion, so v is never negative here and negating it cannot
  // overflow.
  return negative ? -v : v;
}

std::optional<double> parse_python_float(const std::string& text) {
  const std::string s = strip(text);
  std::size_t i = 0;
  // Collects the number without underscores, which strtod() would stop at. "-1_000.5e3" becomes
  // "-1000.5e3", that is -1000500. Checking the shape by hand also keeps out forms strtod() takes
  // but this syntax does not, such as hexadecimal "0x10".
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
  std::string rest = s.substr(i);
  std::string lower = rest;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    clean += lower == "nan" ? "nan" : "inf";
    return std::strtod(clean.c_str(), nullptr);
  }
  std::string mantissa;
  bool have_int = digit_run(s, i, mantissa);
  clean += mantissa;
  bool have_frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    clean.push_back('.');
    std::string frac;
    // Digits after the point are optional here, so "1." is accepted; ".5" is too, since have_frac
    // makes up for the missing integer part. A lone "." fails the test below.
    if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (!digit_run(s, i, frac)) return std::nullopt;
      have_frac = true;
      clean += frac;
    }
  }
  if (!have_int && !have_frac) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    clean.push_back('e');
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    std::string exp;
    // An exponent mark needs digits after it: "1e" and "1e+" are rejected, not read as 1.
    if (!digit_run(s, i, exp)) return std::nullopt;
    clean += exp;
  }
  if (i != s.size()) return std::nullopt;
  // There is no range check: a number too large for a double, such as "1e999", comes back as
  // infinity.
  return std::strtod(clean.c_str(), nullptr);
}

// ---------------------------------------------------------------- Parser

Parser::Parser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

// Every registration ends up here. Without an explicit dest the first long flag names the field,
// with its leading dashes removed and the inner ones turned into underscores: {"-n", "--dry-run"}
// gives "dry_run". With short flags only, the first one is used, so "-o" gives "o".
Parser& Parser::add(ArgSpec spec) {
  if (spec.dest.empty() && !spec.flags.empty()) {
    std::string long_flag;
    for (const auto& f : spec.flags)
      if (f.rfind("--", 0) == 0) {
        long_flag = f;
        break;
      }
    if (long_flag.empty()) long_flag = spec.flags.front();
    std::string d = long_flag.substr(long_flag.find_first_not_of('-'));
    std::replace(d.begin(), d.end(), '-', '_');
    spec.dest = d;
  }
  // Overrides whatever default was given, so that the field is present as a bool and
  // Namespace::flag() can read it when the flag is not used.
  if (spec.kind == ArgKind::Flag || spec.kind == ArgKind::HiddenFlag) spec.default_value = false;
  args_.push_back(std::move(spec));
  return *this;
}

Parser& Parser::positional(const std::string& name, const std::string& help, ArgKind kind, ArgValue default_value) {
  ArgSpec a;
  a.dest = name;
  a.kind = kind;
  a.help = help;
  a.default_value = std::move(default_value);
  return add(std::move(a));
}

Parser& Parser::value(std::vector<std::string> flags, ArgValue default_value, const std::string& help,
                      ValueType type, std::vector<std::string> choices, const std::string& metavar,
                      const std::string& dest, bool required) {
  ArgSpec a;
  a.flags = std::move(flags);
  a.dest = dest;
  a.kind = ArgKind::Value;
  a.type = type;
  a.default_value = std::move(default_value);
  a.choices = std::move(choices);
  a.metavar = metavar;
  a.help = help;
  a.required = required;
  return add(std::move(a));
}

Parser& Parser::flag(std::vector<std::string> flags, const std::string& help, const std::string& dest) {
  ArgSpec a;
  a.flags = std::move(flags);
  a.dest = dest;
  a.kind = ArgKind::Flag;
  a.help = help;
  return add(std::move(a));
}

Parser& Parser::version(const std::string& text) {
  version_ = text;
  return *this;
}

Parser& Parser::raw_description() {
  raw_description_ = true;
  return *this;
}

// configure runs at once, on a new parser whose program name is extended, so "tool" and "run" give
// usage lines for "tool run". The parser is held by shared_ptr, so its address stays the same when
// subs_ grows.
Parser& Parser::add_subcommand(const std::string& name, const std::string& help, Handler handler,
                               const std::function<void(Parser&)>& configure) {
  Sub s{name, help, std::move(handler), std::make_shared<Parser>(prog_ + " " + name)};
  configure(*s.parser);
  subs_.push_back(std::move(s));
  return *this;
}

Parser& Parser::subcommand_dest(const std::string& dest) {
  sub_dest_ = dest;
  return *this;
}

std::vector<std::string> Parser::subcommand_names() const {
  std::vector<std::string> names;
  for (const auto& s : subs_) names.push_back(s.name);
  return names;
}

const Parser* Parser::subcommand(const std::string& name) const {
  for (const auto& s : subs_)
    if (s.name == name) return s.parser.get();
  return nullptr;
}

// The result points into args_. finish() later compares such pointers by address, so options are
// told apart by identity and not by name.
const ArgSpec* Parser::find_option(const std::string& name) const {
  for (const auto& a : args_)
    for (const auto& f : a.flags)
      if (f == name) return &a;
  return nullptr;
}

// ---------------------------------------------------------------- formatting

namespace {

// Brackets mark what may be left out, so a required option is written without them. A hidden flag
// yields an empty text, which format_usage() takes as the sign to skip it.
std::string usage_part(const ArgSpec& a) {
  const std::string mv = metavar_of(a);
  switch (a.kind) {
    case ArgKind::Positional:
      return mv;
    case ArgKind::OptionalPositional:
      return "[" + mv + "]";
    case ArgKind::OneOrMorePositional:
      return mv + " [" + mv + " ...]";
    case ArgKind::Flag:
      return "[" + a.flags.front() + "]";
    case ArgKind::HiddenFlag:
      return "";
    case ArgKind::OneOrMore: {
      const std::string s = a.flags.front() + " " + mv + " [" + mv + " ...]";
      return a.required ? s : "[" + s + "]";
    }
    case ArgKind::Value:
    case ArgKind::Append: {
      const std::string s = a.flags.front() + " " + mv;
      return a.required ? s : "[" + s + "]";
    }
  }
  return "";
}

// The left column of the help text. The placeholder is repeated after each flag, as in "-o OUT,
// --output OUT".
std::string invocation(const ArgSpec& a) {
  if (a.is_positional()) return metavar_of(a);
  if (a.kind == ArgKind::Flag || a.kind == ArgKind::HiddenFlag) return join(a.flags, ", ");
  const std::string mv = metavar_of(a);
  const std::string arg = a.kind == ArgKind::OneOrMore ? mv + " [" + mv + " ...]" : mv;
  std::vector<std::string> parts;
  for (const auto& f : a.flags) parts.push_back(f + " " + arg);
  return join(parts, ", ");
}

struct HelpItem {
  std::string invocation;
  std::string help;
  std::size_t indent;
};

void render_items(std::ostringstream& out, const std::vector<HelpItem>& items, std::size_t help_col) {
  for (const auto& it : items) {
    const std::string head = std::string(it.indent, ' ') + it.invocation;
    // With help_col capped at 24 the help text has at least 54 columns; the 20 only guards the
    // unsigned subtraction against wrapping around.
    const auto lines = wrap(it.help, kWidth > help_col ? kWidth - help_col : 20);
    if (lines.empty()) {
      out << head << "\n";
      continue;
    }
    std::size_t first = 0;
    // Help starts on the same line only if two blanks fit between the columns. At column 24 and
    // indent 2 that allows an invocation of up to 20 characters; a longer one stands alone and its
    // help begins below.
    if (head.size() + 2 <= help_col) {
      out << head << std::string(help_col - head.size(), ' ') << lines[0] << "\n";
      first = 1;
    } else {
      out << head << "\n";
    }
    for (std::size_t i = first; i < lines.size(); ++i) out << std::string(help_col, ' ') << lines[i] << "\n";
  }
}

}  // namespace

std::string Parser::format_usage() const {
  const std::string lead = "usage: " + prog_ + " ";
  std::vector<std::string> optionals{"[-h]"};
  if (version_) optionals.push_back("[--version]");
  std::vector<std::string> positionals;
  for (const auto& a : args_) {
    const std::string part = usage_part(a);
    if (part.empty()) continue;
    (a.is_positional() ? positionals : optionals).push_back(part);
  }
  if (!subs_.empty()) positionals.push_back("{" + join(subcommand_names(), ",") + "} ...");
  std::vector<std::string> all = optionals;
  all.insert(all.end(), positionals.begin(), positionals.end());
  const std::string one_line = lead + join(all, " ");
  // The limit includes the "usage: " lead but not the line break, so exactly 78 characters still
  // go on one line.
  if (one_line.size() <= kWidth) return one_line + "\n";
  // Wrapped as argparse does: optionals filled to the width, positionals
  // starting on a line of their own, both under the program name.
  const std::string indent(lead.size(), ' ');
  std::string out;
  // Writes one block of parts. lead ends in a blank and indent is just as long, so the first part
  // on a line takes no separator. That part is also placed without a width test, so an overlong
  // one cannot cause a line with nothing on it.
  auto fill = [&](const std::vector<std::string>& parts, bool first_block) {
    std::string line = first_block ? lead : indent;
    bool empty = true;
    for (const auto& p : parts) {
      if (!empty && line.size() + 1 + p.size() > kWidth) {
        out += line + "\n";
        line = indent;
        empty = true;
      }
      line += (empty ? "" : " ") + p;
      empty = false;
    }
    out += line + "\n";
  };
  // optionals holds at least "[-h]", so the line with the program name is never left bare.
  // Positionals can be absent and are tested for.
  fill(optionals, true);
  if (!positionals.empty()) fill(positionals, false);
  return out;
}

std::string Parser::format_help() const {
  std::ostringstream out;
  out << format_usage() << "\n";
  if (!description_.empty()) {
    if (raw_description_)
      out << description_ << "\n";
    else
      for (const auto& l : wrap(description_, kWidth)) out << l << "\n";
    out << "\n";
  }
  std::vector<HelpItem> pos_items, opt_items;
  if (!subs_.empty()) {
    pos_items.push_back({"{" + join(subcommand_names(), ",") + "}", "", 2});
    // The commands are listed with indent 4 beneath the "{a,b}" line at indent 2, which has no
    // help of its own and so prints as a bare heading.
    for (const auto& s : subs_) pos_items.push_back({s.name, s.help, 4});
  }
  opt_items.push_back({"-h, --help", "show this help message and exit", 2});
  if (version_) opt_items.push_back({"--version", "show program's version number and exit", 2});
  for (const auto& a : args_) {
    if (a.kind == ArgKind::HiddenFlag) continue;
    (a.is_positional() ? pos_items : opt_items).push_back({invocation(a), a.help, 2});
  }
  std::size_t longest = 0;
  for (const auto* group : {&pos_items, &opt_items})
    for (const auto& it : *group) longest = std::max(longest, it.indent + it.invocation.size());
  // One column is shared by both groups so that they line up. If "-h, --help" is the longest
  // entry, 2 + 10 + 2 puts the help at column 14; long entries cannot push it past 24.
  const std::size_t help_col = std::min(longest + 2, kMaxHelpColumn);
  if (!pos_items.empty()) {
    out << "positional arguments:\n";
    render_items(out, pos_items, help_col);
    out << "\n";
  }
  out << "options:\n";
  render_items(out, opt_items, help_col);
  return out.str();
}

// ---------------------------------------------------------------- parsing

struct ParseRun {
  Console& console;

  // Turns raw text into the type the argument asks for, or throws. Callers that store plain text
  // lists call it for its checks alone and drop the result.
  static ArgValue convert(const Parser& p, const ArgSpec& a, const std::string& raw) {
    ArgValue v;
    if (a.type == ValueType::Integer) {
      const auto i = parse_python_int(raw);
      if (!i) throw UsageError{&p, "argument " + arg_name(a) + ": invalid int value: '" + raw + "'"};
      v = *i;
    } else if (a.type == ValueType::Real) {
      const auto d = parse_python_float(raw);
      if (!d) throw UsageError{&p, "argument " + arg_name(a) + ": invalid float value: '" + raw + "'"};
      v = *d;
    } else {
      v = raw;
    }
    // Choices are compared with the text as typed, not with the converted value, so for an integer
    // with choice "1" the input "01" is refused.
    if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), raw) == a.choices.end())
      throw UsageError{&p, "argument " + arg_name(a) + ": invalid choice: '" + raw + "' (choose from " +
                               quoted_list(a.choices) + ")"};
    return v;
  }

  // The option a token names: exact flag, else a unique prefix of a long
  // flag. Sets `inline_value` for "--name=value" and "-ovalue".
  static const ArgSpec* match(const Parser& p, const std::string& token, std::optional<std::string>& inline_value,
                              bool& is_help, bool& is_version) {
    is_help = is_version = false;
    inline_value.reset();
    std::string name = token;
    if (token.rfind("--", 0) == 0) {
      // Split at the first "=", so "--name=a=b" gives the value "a=b", and "--name=" gives an
      // empty value that still counts as given.
      const auto eq = token.find('=');
      if (eq != std::string::npos) {
        name = token.substr(0, eq);
        inline_value = token.substr(eq + 1);
      }
    }
    auto exact = [&](const std::string& n) -> const ArgSpec* {
      if (n == "-h" || n == "--help") {
        is_help = true;
        return nullptr;
      }
      if (n == "--version" && p.version_) {
        is_version = true;
        return nullptr;
      }
      return p.find_option(n);
    };
    // Help and version have no ArgSpec, so a null pointer alone does not mean "unknown"; the two
    // flags must be tested with it. An exact name wins before prefixes are tried, so "--out" stays
    // usable beside "--output".
    if (const ArgSpec* a = exact(name); a || is_help || is_version) return a;
    if (name.rfind("--", 0) == 0 && name.size() > 2) {
      std::vector<std::string> hits;
      std::vector<std::string> longs{"--help"};
      if (p.version_) longs.push_back("--version");
      for (const auto& a : p.args_)
        for (const auto& f : a.flags)
          if (f.rfind("--", 0) == 0) longs.push_back(f);
      // Help and version take part in abbreviation as well. With "--output" and "--overwrite"
      // registered, "--ou" finds the first and "--o" is ambiguous.
      for (const auto& f : longs)
        if (f.rfind(name, 0) == 0) hits.push_back(f);
      if (hits.size() > 1) {
        throw UsageError{&p, "ambiguous option: " + name + " could match " + join(hits, ", ")};
      }
      // Going through exact() again sets is_help or is_version when the prefix stood for one of
      // those, as "--he" does.
      if (hits.size() == 1) return exact(hits.front());
      return nullptr;
    }
    // "-ovalue": a known short flag with its value attached.
    if (name.size() > 2 && name[0] == '-' && name[1] != '-') {
      const std::string short_flag = name.substr(0, 2);
      if (short_flag == "-h") {
        is_help = true;
        return nullptr;
      }
      if (const ArgSpec* a = p.find_option(short_flag)) {
        inline_value = name.substr(2);
        // "-ofile" and "-o=file" both give "file"; only one leading "=" is dropped.
        if (!inline_value->empty() && (*inline_value)[0] == '=') inline_value = inline_value->substr(1);
        return a;
      }
    }
    return nullptr;
  }

  // Returns an exit code when help or version was printed and nullopt when parsing should go on.
  // Errors are thrown, and unknown tokens are added to extras for parse() to report.
  std::optional<int> run(const Parser& p, const std::vector<std::string>& argv, Namespace& ns,
                         std::vector<std::string>& extras) {
    // Defaults go in first, so each registered field exists even if its argument is not given. A
    // subcommand writes into the same Namespace, so its defaults replace values already stored
    // under an equal dest.
    for (const auto& a : p.args_) ns.values[a.dest] = a.default_value;
    std::vector<const ArgSpec*> seen;
    std::vector<std::string> pos;
    bool options_ended = false;
    const std::size_t n = argv.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& t = argv[i];
      // Only the first "--" is consumed. After it every token is a positional, including a second
      // "--" or one that looks like an option.
      if (!options_ended && t == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && option_like(t)) {
        std::optional<std::string> inline_value;
        bool is_help = false, is_version = false;
        const ArgSpec* a = match(p, t, inline_value, is_help, is_version);
        // Returns before finish(), so help works even when required arguments are missing.
        if (is_help) {
          console.out << p.format_help();
          return 0;
        }
        if (is_version) {
          console.out << *p.version_ << "\n";
          return 0;
        }
        if (!a) {
          if (t.find(' ') != std::string::npos) {
            pos.push_back(t);  // a text with blanks is a value, not an option
          } else {
            // Not an error yet: finish() may still throw for missing arguments, and that message
            // then takes the place of this one.
            extras.push_back(t);
          }
          continue;
        }
        seen.push_back(a);
        // An attached value wins. Otherwise the next token is taken unless it looks like an
        // option, so "-5" and a text such as "-a b" are accepted as values. Advancing i here keeps
        // the outer loop from reading the token twice.
        auto next_value = [&]() -> std::optional<std::string> {
          if (inline_value) return inline_value;
          if (i + 1 < n && !(option_like(argv[i + 1]) && argv[i + 1].find(' ') == std::string::npos) &&
              argv[i + 1] != "--")
            return argv[++i];
          return std::nullopt;
        };
        switch (a->kind) {
          case ArgKind::Flag:
          case ArgKind::HiddenFlag:
            if (inline_value)
              throw UsageError{&p, "argument " + arg_name(*a) + ": ignored explicit argument '" + *inline_value + "'"};
            ns.values[a->dest] = true;
            break;
          case ArgKind::Value: {
            const auto v = next_value();
            if (!v) throw UsageError{&p, "argument " + arg_name(*a) + ": expected one argument"};
            ns.values[a->dest] = convert(p, *a, *v);
            break;
          }
          case ArgKind::Append: {
            const auto v = next_value();
            if (!v) throw UsageError{&p, "argument " + arg_name(*a) + ": expected one argument"};
            convert(p, *a, *v);
            auto& slot = ns.values[a->dest];
            // A none default is replaced by an empty list before the first value is added. If the
            // default is itself a list, the values are appended to it.
            if (!std::holds_alternative<std::vector<std::string>>(slot)) slot = std::vector<std::string>{};
            std::get<std::vector<std::string>>(slot).push_back(*v);
            break;
          }
          case ArgKind::OneOrMore: {
            std::vector<std::string> got;
            if (inline_value) {
              got.push_back(*inline_value);
            } else {
              // Takes tokens greedily up to the next option or "--", so positionals or a
              // subcommand name placed directly after the values are swallowed too.
              while (i + 1 < n && argv[i + 1] != "--" &&
                     !(option_like(argv[i + 1]) && argv[i + 1].find(' ') == std::string::npos)) {
                got.push_back(argv[++i]);
              }
            }
            if (got.empty()) throw UsageError{&p, "argument " + arg_name(*a) + ": expected at least one argument"};
            for (const auto& g : got) convert(p, *a, g);
            // Assigns and does not append: a second use of the option discards the values of the
            // first.
            ns.values[a->dest] = got;
            break;
          }
          default:
            break;
        }
        continue;
      }
      // A positional token. The subcommand takes it and everything after it.
      if (!p.subs_.empty()) {
        const Parser::Sub* sub = nullptr;
        for (const auto& s : p.subs_)
          if (s.name == t) sub = &s;
        if (!sub)
          throw UsageError{&p, "argument " + p.sub_dest_ + ": invalid choice: '" + t + "' (choose from " +
                                   quoted_list(p.subcommand_names()) + ")"};
        ns.command = sub->name;
        ns.values[p.sub_dest_] = sub->name;
        // Stored before the recursion, so a nested subcommand overwrites the command and handler
        // and the innermost one is what the caller runs.
        ns.func = sub->handler;
        const std::vector<std::string> rest(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
        if (auto code = run(*sub->parser, rest, ns, extras)) return code;
        // The inner run has already checked the subcommand's own arguments. This checks the outer
        // parser's required options, with no positionals because the subcommand took all remaining
        // tokens.
        return finish(p, ns, seen, {}, extras, true);
      }
      pos.push_back(t);
    }
    return finish(p, ns, seen, pos, extras, false);
  }

  std::optional<int> finish(const Parser& p, Namespace& ns, const std::vector<const ArgSpec*>& seen,
                            const std::vector<std::string>& pos, std::vector<std::string>& extras,
                            bool subcommand_taken) {
    // Positionals in registration order; later required ones keep theirs.
    std::vector<const ArgSpec*> specs;
    for (const auto& a : p.args_)
      if (a.is_positional()) specs.push_back(&a);
    std::size_t k = 0;
    std::vector<std::string> missing;
    for (std::size_t s = 0; s < specs.size(); ++s) {
      const ArgSpec& a = *specs[s];
      // Counts the later positionals that must get at least one token. With inputs (one or more)
      // followed by output and the tokens a b c, it is 1 for inputs, which takes 3 - 1 = 2 tokens
      // and leaves c for output.
      std::size_t needed_after = 0;
      for (std::size_t t = s + 1; t < specs.size(); ++t)
        if (specs[t]->kind != ArgKind::OptionalPositional) ++needed_after;
      const std::size_t available = pos.size() > k ? pos.size() - k : 0;
      if (a.kind == ArgKind::Positional) {
        if (available == 0) {
          missing.push_back(arg_name(a));
          continue;
        }
        ns.values[a.dest] = convert(p, a, pos[k++]);
      } else if (a.kind == ArgKind::OptionalPositional) {
        // Takes a token only if there is one to spare. With an optional positional before a
        // required one and a single token, 1 > 1 is false, so the optional keeps its default and
        // the required one is served.
        if (available > needed_after) ns.values[a.dest] = convert(p, a, pos[k++]);
      } else if (a.kind == ArgKind::OneOrMorePositional) {
        if (available == 0 || available <= needed_after) {
          missing.push_back(arg_name(a));
          continue;
        }
        std::vector<std::string> got;
        const std::size_t take = available - needed_after;
        for (std::size_t t = 0; t < take; ++t) {
          convert(p, a, pos[k]);
          got.push_back(pos[k++]);
        }
        ns.values[a.dest] = got;
      }
    }
    for (const auto& a : p.args_)
      if (!a.is_positional() && a.required && std::find(seen.begin(), seen.end(), &a) == seen.end())
        missing.push_back(arg_name(a));
    if (!p.subs_.empty() && !subcommand_taken) missing.push_back(p.sub_dest_);
    // All missing names are gathered first, so the user sees them in one message.
    if (!missing.empty()) throw UsageError{&p, "the following arguments are required: " + join(missing, ", ")};
    // Tokens that no positional took are reported by parse() along with the unknown options.
    for (; k < pos.size(); ++k) extras.push_back(pos[k]);
    return std::nullopt;
  }
};

// Gives the filled Namespace, or the exit code to end with: 0 after help or version, 2 after a
// usage error. Usage errors do not escape as exceptions.
std::variant<Namespace, int> Parser::parse(const std::vector<std::string>& argv, Console& console) const {
  Namespace ns;
  std::vector<std::string> extras;
  ParseRun run{console};
  // Unrecognized tokens are reported with the outermost parser's usage, even if a subcommand's run
  // collected them; a UsageError replaces this with the parser that raised it.
  const Parser* failing = this;
  std::string message;
  try {
    if (auto code = run.run(*this, argv, ns, extras)) return *code;
    if (extras.empty()) return ns;
    message = "unrecognized arguments: " + join(extras, " ");
  } catch (const UsageError& e) {
    failing = e.parser;
    message = e.message;
  }
  console.err << failing->format_usage() << failing->prog_ << ": error: " << message << "\n";
  return 2;
}

}  // namespace kinemora::cli
