#pragma once
// A small table-driven argument parser: the usage line, help page, prefix
// matching and exit status 2 on a usage error that command-line users expect.
//
// A Parser holds arguments in registration order (positionals and options
// alike) and, optionally, one required group of subcommands. parse(argv):
// - "--" ends option parsing; "-x" / "--name" tokens are options unless they
//   read as a negative number; "--name=value" and "-ovalue" give the value
//   inline;
// - a long option may be written as any prefix of its name that matches
//   exactly one long option of that parser; several matches is an error;
// - value options take the next token (not an option-like one); the last
//   occurrence wins; Append options collect one value per occurrence (none
//   when never given); OneOrMore options take the following tokens up to the
//   next option, the last occurrence's list wins;
// - values are converted with the lenient number syntax (white space
//   around, a sign, "_" between digits; float also "inf", "nan", exponents)
//   and checked against choices (exactly, case-sensitive); defaults are
//   stored unchanged, never converted or checked;
// - "-h"/"--help" prints the help page; the version option prints its text;
// - a subcommand takes every token after its name.
// Usage errors (missing positional or required option, unknown argument,
// missing value, bad choice or number, ambiguous prefix, no subcommand)
// print "usage: ..." and "<prog>: error: <message>" on the error stream.
// parse never exits the process: it returns the exit status instead (2 for
// a usage error, 0 after help or version), or the parsed record.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace kinemora::cli {

// A parsed value: none, a flag, an integer, a real, a text, or a list of texts.
using ArgValue = std::variant<std::monostate, bool, long long, double, std::string, std::vector<std::string>>;

enum class ArgKind {
  Positional,          // exactly one value, required
  OptionalPositional,  // zero or one value
  OneOrMorePositional, // one or more values, required
  Value,               // an option with one value
  Flag,                // an option storing true when given
  HiddenFlag,          // a flag left out of usage and help
  Append,              // an option with one value per occurrence, collected
  OneOrMore,           // an option with one or more values, last occurrence wins
};

enum class ValueType { Text, Integer, Real };

struct ArgSpec {
  std::vector<std::string> flags;  // empty for positionals
  std::string dest;
  ArgKind kind = ArgKind::Value;
  ValueType type = ValueType::Text;
  ArgValue default_value;
  std::vector<std::string> choices;
  std::string metavar;
  std::string help;
  bool required = false;

  bool is_positional() const;
};

struct Console {
  std::ostream& out;
  std::ostream& err;
  // The program as the user invoked it (argv[0]), for the commands a report
  // tells them to run next.
  std::string program = "tarvell-urdf";
};

struct Namespace;
using Handler = std::function<int(Namespace&, Console&)>;

// The parsed arguments: the chosen subcommand, its handler and one value per
// argument of the parsers involved, under the stored names.
struct Namespace {
  std::string command;
  Handler func;
  std::map<std::string, ArgValue> values;

  bool has(const std::string& dest) const;
  bool is_none(const std::string& dest) const;  // absent or none
  // Typed reads; std::logic_error when the stored value has another type.
  const std::string& text(const std::string& dest) const;
  std::optional<std::string> opt_text(const std::string& dest) const;
  bool flag(const std::string& dest) const;
  long long integer(const std::string& dest) const;
  double real(const std::string& dest) const;
  std::optional<std::vector<std::string>> list(const std::string& dest) const;
  // Reads with a fallback when the record lacks the field.
  std::string text_or(const std::string& dest, const std::string& fallback) const;
  bool flag_or(const std::string& dest, bool fallback) const;
  double real_or(const std::string& dest, double fallback) const;
};

// Python int() / float() of a text; std::nullopt when it does not convert.
std::optional<long long> parse_python_int(const std::string& text);
std::optional<double> parse_python_float(const std::string& text);

class Parser {
 public:
  Parser(std::string prog, std::string description = "");

  // Registration; each returns *this for chaining.
  Parser& add(ArgSpec spec);
  Parser& positional(const std::string& name, const std::string& help, ArgKind kind = ArgKind::Positional,
                     ArgValue default_value = {});
  Parser& value(std::vector<std::string> flags, ArgValue default_value, const std::string& help,
                ValueType type = ValueType::Text, std::vector<std::string> choices = {},
                const std::string& metavar = "", const std::string& dest = "", bool required = false);
  Parser& flag(std::vector<std::string> flags, const std::string& help, const std::string& dest = "");
  Parser& version(const std::string& text);
  // Shows the description as written (line breaks and indentation kept)
  // instead of re-wrapping it.
  Parser& raw_description();

  // The subcommand group (stored under `dest`, required).
  Parser& add_subcommand(const std::string& name, const std::string& help, Handler handler,
                         const std::function<void(Parser&)>& configure);
  Parser& subcommand_dest(const std::string& dest);

  const std::string& prog() const { return prog_; }
  const std::vector<ArgSpec>& arguments() const { return args_; }
  std::vector<std::string> subcommand_names() const;
  const Parser* subcommand(const std::string& name) const;

  std::string format_usage() const;
  std::string format_help() const;

  // The parsed record, or the exit status after help, version or a usage
  // error (already printed).
  std::variant<Namespace, int> parse(const std::vector<std::string>& argv, Console& console) const;

 private:
  friend struct ParseRun;
  struct Sub {
    std::string name;
    std::string help;
    Handler handler;
    std::shared_ptr<Parser> parser;
  };

  const ArgSpec* find_option(const std::string& name) const;

  std::string prog_;
  std::string description_;
  bool raw_description_ = false;
  std::vector<ArgSpec> args_;
  std::optional<std::string> version_;
  std::vector<Sub> subs_;
  std::string sub_dest_ = "command";
};

}  // namespace kinemora::cli
