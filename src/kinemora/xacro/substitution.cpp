/*
 * Turns text holding ${...} and $(...) into a value or a string. eval_text has split cut the text
 * into literal, expression and command pieces, evaluates them from left to right and joins the
 * results; substitute wraps it for callers that need text. Commands run substitute on their own
 * body first, so the two call each other for nested substitutions. Scope::find comes back to
 * eval_text for properties still held as text, and passes a str result to literal. Sizes are
 * checked against value_bytes before an expression's value is written out.
 */
#include "kinemora/xacro/substitution.hpp"

#include <optional>
#include <vector>

#include "kinemora/escape.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/context.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/expression.hpp"
#include "kinemora/xacro/scope.hpp"

namespace kinemora::xacro {
namespace {

enum class Piece { Text, Expression, Command };

// For an expression or command, text is the body without its brackets; for literal text the '$'
// escapes are already resolved.
struct Part {
  Piece kind;
  std::string text;
};

// The end of a ${ or $( opened at `open` (the index of its bracket): the
// matching closer, skipping quoted strings; npos when it never closes.
std::size_t closing(std::string_view s, std::size_t open) {
  // Only brackets of the opener's own kind are counted, so in ${{'a': 1}['a']} the inner brace
  // raises the depth to 2 and the last one closes. Quotes matter only in ${ }; in $( ) an
  // apostrophe is an ordinary character.
  const char opener = s[open];
  const char closer = opener == '{' ? '}' : ')';
  int depth = 0;
  char quote = 0;
  for (std::size_t k = open; k < s.size(); ++k) {
    const char c = s[k];
    if (quote) {
      // Skips the escaped character too, so \' does not end the quoted string.
      if (c == '\\') {
        ++k;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (opener == '{' && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return k;
    }
  }
  return std::string_view::npos;
}

// Cuts the text at each run of '$' that stands before a bracket. One '$' starts a substitution; a
// longer run loses one '$' and becomes literal along with the bracket. "$${a${b}}" gives the text
// "${a", the expression b and the text "}".
std::vector<Part> split(std::string_view s) {
  std::vector<Part> parts;
  std::string text;
  auto flush = [&] {
    if (!text.empty()) parts.push_back({Piece::Text, std::move(text)});
    // A moved-from string has unspecified content, so it is cleared before it collects the next
    // piece.
    text.clear();
  };
  for (std::size_t k = 0; k < s.size();) {
    if (s[k] != '$') {
      text += s[k++];
      continue;
    }
    std::size_t run = k;
    while (run < s.size() && s[run] == '$') ++run;
    const bool bracket = run < s.size() && (s[run] == '{' || s[run] == '(');
    if (!bracket) {
      // A run with no bracket behind it is plain text and keeps its full length, so "$$5" stays
      // "$$5".
      text.append(s.substr(k, run - k));
      k = run;
      continue;
    }
    if (run - k >= 2) {  // $${ and $$( stand for a literal ${ and $(
      text.append(run - k - 1, '$');
      text += s[run];
      k = run + 1;
      continue;
    }
    const std::size_t end = closing(s, run);
    // An expression cut short is an error, never text: it would become a name
    // or a number of the description as written.
    if (end == std::string_view::npos)
      throw SyntaxError(std::string("'$") + s[run] + "' is never closed by '" + (s[run] == '{' ? "}" : ")") + "' in " +
                        quote_for_message(s, 200));
    flush();
    parts.push_back({s[run] == '{' ? Piece::Expression : Piece::Command, std::string(s.substr(run + 1, end - run - 1))});
    k = end + 1;
  }
  flush();
  return parts;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// LimitExceeded when str(v) could pass the limit; `expression` names it.
void check_text_size(const Value& v, std::string_view expression, const Context& ctx) {
  if (text_exceeds(v, ctx.limits().value_bytes)) {
    throw LimitExceeded("substituted text larger than the limit (in expression " + quote_for_message(expression, 200) + ")");
  }
}

std::string run_command(const std::string& raw, Scope& scope, Context& ctx) {
  // Words are split after substitution, so a value with a space in it counts as several words:
  // $(arg ${n}) with n = "a b" has three words and is refused.
  const std::string body = substitute(raw, scope, ctx);
  const std::vector<std::string> w = words(body);
  if (w.empty()) throw SyntaxError("empty substitution $()");
  const std::string& cmd = w[0];
  auto one = [&](const char* what) -> const std::string& {
    if (w.size() != 2) throw SyntaxError("$(" + cmd + ") takes one " + what + ", got '$(" + body + ")'");
    return w[1];
  };
  if (cmd == "arg") {
    const std::string& name = one("argument name");
    if (auto it = ctx.args().find(name); it != ctx.args().end()) return it->second;
    throw NameError("undefined substitution argument '" + name + "'");
  }
  if (cmd == "find") {
    const std::string& name = one("package name");
    if (auto it = ctx.inputs().packages.find(name); it != ctx.inputs().packages.end()) return it->second.string();
    throw NameError("package '" + name + "' is not in the package index");
  }
  if (cmd == "env") {
    const std::string& name = one("variable name");
    if (auto it = ctx.inputs().env.find(name); it != ctx.inputs().env.end()) return it->second;
    throw AccessDenied("environment variable '" + name + "' is not in the environment given to the expansion");
  }
  if (cmd == "optenv") {
    if (w.size() < 2) throw SyntaxError("$(optenv) takes a variable name");
    // A variable that is present wins over the default, even when its value is empty.
    if (auto it = ctx.inputs().env.find(w[1]); it != ctx.inputs().env.end()) return it->second;
    std::string dflt;
    // The default's words are joined by single spaces, so "a   b" becomes "a b"; with no default
    // the result is empty text.
    for (std::size_t k = 2; k < w.size(); ++k) dflt += (k > 2 ? " " : "") + w[k];
    return dflt;
  }
  if (cmd == "eval") {
    // Only whitespace can stand before the command word, so the first "eval" is the command
    // itself. Cutting the body here keeps the expression's own spacing, which joining the words
    // would lose.
    const std::size_t at = body.find("eval");
    const std::string_view expression = std::string_view(body).substr(at + 4);
    const Value v = evaluate_expression(expression, scope, ctx);
    // Must come before py_str, so an oversized value is refused without its text being built.
    check_text_size(v, expression, ctx);
    return py_str(v);
  }
  if (cmd == "dirname") {
    if (w.size() != 1) throw SyntaxError("$(dirname) takes no argument");
    return ctx.base_dir().string();
  }
  throw SyntaxError("unsupported substitution '$(" + body + ")'");
}

}  // namespace

Value eval_text(std::string_view text, Scope& scope, Context& ctx) {
  const std::vector<Part> parts = split(text);
  // A lone expression keeps its type and is not measured here, because no text is written yet. One
  // extra space, as in " ${x}", makes two pieces and therefore a str.
  if (parts.size() == 1 && parts[0].kind == Piece::Expression) return evaluate_expression(parts[0].text, scope, ctx);
  std::string out;
  for (const Part& p : parts) {
    switch (p.kind) {
      case Piece::Text:
        out += p.text;
        break;
      case Piece::Expression: {
        const Value v = evaluate_expression(p.text, scope, ctx);
        check_text_size(v, p.text, ctx);
        out += py_str(v);
        break;
      }
      case Piece::Command:
        out += run_command(p.text, scope, ctx);
        break;
    }
    // Each expression was measured alone; this bounds the sum of all pieces so far.
    if (out.size() > ctx.limits().value_bytes) throw LimitExceeded("substituted text larger than the limit");
  }
  return Value::string(std::move(out));
}

std::string escape_substitutions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '$') {
      std::size_t run = k;
      while (run < text.size() && text[run] == '$') ++run;
      // "$$(" becomes "$$$(", which split reads as two literal '$' and the bracket.
      if (run < text.size() && (text[run] == '{' || text[run] == '(')) out += '$';
      out.append(text.substr(k, run - k));
      // Stops one short because the loop's ++k then moves to the character after the run.
      k = run - 1;
      continue;
    }
    out += text[k];
  }
  return out;
}

std::string substitute(std::string_view text, Scope& scope, Context& ctx) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  const Value v = eval_text(text, scope, ctx);
  // The text is split a second time only on this failing path, so that the message can quote a
  // lone expression without its brackets.
  if (text_exceeds(v, ctx.limits().value_bytes)) {
    const std::vector<Part> parts = split(text);
    check_text_size(v, parts.size() == 1 ? std::string_view(parts[0].text) : text, ctx);
  }
  return py_str(v);
}

Value literal(const std::string& text) {
  // Quotes are tested first, so '12' in quotes stays the text 12. The length test keeps a single
  // quote character from counting as both ends.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') return Value::string(text.substr(1, text.size() - 2));
  // Has to come before the number readers, because Python's int() accepts 1_000 while xacro keeps
  // it as text.
  if (text.find('_') != std::string::npos) return Value::string(text);
  try {
    if (std::optional<std::int64_t> i = parse_python_int(text)) return Value::integer(*i);
  } catch (const OverflowError&) {
    // beyond 64 bits: read as a float below
  }
  if (std::optional<double> d = optional_float(text)) return Value::real(*d);
  if (text == "true" || text == "True") return Value::boolean(true);
  if (text == "false" || text == "False") return Value::boolean(false);
  return Value::string(text);
}

bool condition(const Value& v, std::string_view what) {
  // Text does not follow Python's truth rule here: "0" is false, although truthy calls any
  // non-empty str true.
  if (v.is_str()) {
    const std::string& s = v.as_str();
    if (s == "true" || s == "True") return true;
    if (s == "false" || s == "False") return false;
    std::optional<std::int64_t> i;
    try {
      i = parse_python_int(s);
    } catch (const OverflowError&) {
      return true;  // a huge integer text is non-zero
    }
    if (i) return *i != 0;
    throw ValueError("xacro conditional '" + std::string(what) + "' evaluated to '" + s +
                     "', which is not a boolean expression");
  }
  return truthy(v);
}

std::string evaluate(std::string_view text, const std::vector<PropertyInput>& properties, Inputs inputs) {
  Context ctx(std::move(inputs));
  auto scope = std::make_shared<Scope>();
  // Text properties are only stored here and evaluated on first use, so they may refer to ones
  // later in the list. When a name occurs twice, the later entry replaces the earlier.
  for (const PropertyInput& p : properties) {
    if (const auto* t = std::get_if<std::string>(&p.value)) {
      scope->set_text(p.name, *t);
    } else {
      scope->set_value(p.name, std::get<Value>(p.value));
    }
  }
  return substitute(text, *scope, ctx);
}

}  // namespace kinemora::xacro
