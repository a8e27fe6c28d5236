#pragma once
// The values of xacro expressions: the Python subset the evaluator computes
// with (None, bool, int, float, str, list, tuple, dict, the built-in
// functions, the `math` module, and include namespaces), with Python's str(),
// repr(), truth and equality.
//
// Values are immutable once built; lists, tuples and dicts share their
// elements. int is a signed 64-bit integer: a result outside it raises
// OverflowError where Python would grow the integer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::xacro {

class Scope;
class Value;

using ValueList = std::vector<Value>;
// Insertion-ordered pairs; keys are compared with Python equality.
using ValueItems = std::vector<std::pair<Value, Value>>;

class Value {
 public:
  enum class Kind { None, Bool, Int, Float, Str, List, Tuple, Dict, Builtin, Module, Namespace };

  Value() = default;  // None
  static Value none() { return Value(); }
  static Value boolean(bool b);
  static Value integer(std::int64_t i);
  static Value real(double d);
  static Value string(std::string s);
  static Value list(ValueList items);
  static Value tuple(ValueList items);
  static Value dict(ValueItems items);
  // A built-in function or module by its name ("sin", "math").
  static Value builtin(std::string name);
  // A method of a str, list, tuple or dict bound to it ("startswith" of 'abc').
  static Value method(std::string name, Value self);
  static Value module(std::string name);
  // The properties of an included file read with a namespace.
  static Value name_space(std::shared_ptr<Scope> scope);

  Kind kind() const noexcept { return kind_; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_str() const noexcept { return kind_ == Kind::Str; }
  // bool, int and float (bool counts as the integers 0 and 1).
  bool is_number() const noexcept;
  bool is_integral() const noexcept { return kind_ == Kind::Bool || kind_ == Kind::Int; }

  bool as_bool() const noexcept { return b_; }
  std::int64_t as_int() const noexcept { return kind_ == Kind::Bool ? (b_ ? 1 : 0) : i_; }
  double as_float() const noexcept;
  const std::string& as_str() const noexcept { return s_; }  // also the name of a builtin or module
  const ValueList& items() const;                             // list or tuple
  bool is_method() const noexcept { return kind_ == Kind::Builtin && list_ != nullptr; }
  const Value& bound_self() const { return items().front(); }  // of a method
  const ValueItems& dict_items() const;
  const std::shared_ptr<Scope>& scope() const noexcept { return scope_; }

  // Python's type name: "int", "str", "builtin_function_or_method", ...
  std::string_view type_name() const noexcept;

 private:
  Kind kind_ = Kind::None;
  bool b_ = false;
  std::int64_t i_ = 0;
  double f_ = 0.0;
  std::string s_;
  std::shared_ptr<const ValueList> list_;
  std::shared_ptr<const ValueItems> dict_;
  std::shared_ptr<Scope> scope_;
};

// str(value) and repr(value) as Python writes them: 0.1+0.2 -> 0.30000000000000004,
// True, None, [1, 'a'], {'k': 2.0}, (1,).
std::string py_str(const Value& v);
std::string py_repr(const Value& v);
// A Python str literal for `text`: single quotes unless the text holds a
// single quote and no double quote; control characters escaped.
std::string py_string_repr(std::string_view text);

// Whether str(v) could be longer than `budget` bytes: a bound computed
// without building the text, stopping as soon as it passes the budget, so a
// list that shares one sublist a million times is refused before it is written.
bool text_exceeds(const Value& v, std::size_t budget);

bool truthy(const Value& v);
// Python ==: numbers by value across bool, int and float; containers
// element by element; other kinds by identity of kind and content.
bool equal(const Value& a, const Value& b);

// A dict's value for `key` (Python equality of keys), or nullptr.
const Value* dict_find(const Value& dict, const Value& key);

}  // namespace kinemora::xacro
