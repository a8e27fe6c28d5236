#pragma once
// One level of xacro names: the properties (a value, or text evaluated on its
// first use), the macros and the blocks defined at that level, with the
// enclosing level behind it. A macro call opens a level over its caller's;
// an include with `ns` opens a named level over the including one.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/xacro/value.hpp"

namespace kinemora::xacro {

class Context;
struct Macro;  // the expander's
struct Block;  // the expander's: element children kept for insert_block

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  explicit Scope(std::shared_ptr<Scope> parent = nullptr) : parent_(std::move(parent)) {}

  const std::shared_ptr<Scope>& parent() const noexcept { return parent_; }

  // A property given as text: evaluated, and a plain text result read as a
  // number or truth value, when first used.
  void set_text(std::string name, std::string text);
  void set_value(std::string name, Value value);
  void set_block(std::string name, std::shared_ptr<const Block> block);
  void set_macro(std::string name, std::shared_ptr<const Macro> macro);

  bool defines(std::string_view name) const;  // at this level only
  // Whether any level from this one out defines the property.
  bool has_property(std::string_view name) const;

  // The property's value, looked up from this level out; nullptr when no
  // level defines it. Evaluates text properties in their own level; a
  // property whose value needs itself raises NameError.
  const Value* find(std::string_view name, Context& ctx, bool this_level_only = false);
  std::shared_ptr<const Block> find_block(std::string_view name) const;
  std::shared_ptr<const Macro> find_macro(std::string_view name) const;

 private:
  struct Entry {
    std::optional<std::string> text;  // unevaluated
    Value value;
    bool evaluating = false;
  };
  std::shared_ptr<Scope> parent_;
  std::map<std::string, Entry, std::less<>> properties_;
  std::map<std::string, std::shared_ptr<const Block>, std::less<>> blocks_;
  std::map<std::string, std::shared_ptr<const Macro>, std::less<>> macros_;
};

}  // namespace kinemora::xacro
