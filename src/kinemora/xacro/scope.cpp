/*
 * Keeps xacro names in a chain of levels. Setters write to the level they are called on, while
 * lookups normally walk outward through the parents and stop at the first hit, so an inner name
 * hides an outer one. A property set as text stays text until find needs it; find then stores the
 * value in the same entry and drops the text, so later lookups reuse it.
 */
#include "kinemora/xacro/scope.hpp"

#include "kinemora/xacro/context.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/substitution.hpp"

namespace kinemora::xacro {

namespace {
// Properties defined through other properties, one inside the next.
constexpr int kMaxPropertyNesting = 256;
}  // namespace

void Scope::set_text(std::string name, std::string text) {
  Entry& e = properties_[std::move(name)];
  e.text = std::move(text);
  e.value = Value();
  e.evaluating = false;
}

void Scope::set_value(std::string name, Value value) {
  Entry& e = properties_[std::move(name)];
  e.text.reset();
  e.value = std::move(value);
  e.evaluating = false;
}

void Scope::set_block(std::string name, std::shared_ptr<const Block> block) { blocks_[std::move(name)] = std::move(block); }

void Scope::set_macro(std::string name, std::shared_ptr<const Macro> macro) { macros_[std::move(name)] = std::move(macro); }

bool Scope::defines(std::string_view name) const {
  return properties_.find(name) != properties_.end() || blocks_.find(name) != blocks_.end();
}

bool Scope::has_property(std::string_view name) const {
  for (const Scope* s = this; s; s = s->parent_.get()) {
    if (s->properties_.find(name) != s->properties_.end()) return true;
  }
  return false;
}

const Value* Scope::find(std::string_view name, Context& ctx, bool this_level_only) {
  for (Scope* s = this; s; s = this_level_only ? nullptr : s->parent_.get()) {
    auto it = s->properties_.find(name);
    if (it == s->properties_.end()) continue;
    Entry& e = it->second;
    if (e.text) {
      // With a = ${b} and b = ${a}, looking up a comes back to a while its flag is still set and
      // ends here.
      if (e.evaluating) throw NameError("property '" + std::string(name) + "' is defined in terms of itself");
      Context::Nesting guard(ctx.evaluation_depth, kMaxPropertyNesting, "property definitions");
      e.evaluating = true;
      try {
        Value v = eval_text(*e.text, *s, ctx);
        // A str result is read once more: "1${0}" gives the text "10" and is stored as the int 10.
        e.value = v.is_str() ? literal(v.as_str()) : std::move(v);
      } catch (...) {
        // The text is still in place, so with the flag cleared a later lookup evaluates it afresh
        // instead of reporting a cycle.
        e.evaluating = false;
        throw;
      }
      e.evaluating = false;
      e.text.reset();
    }
    return &e.value;
  }
  return nullptr;
}

std::shared_ptr<const Block> Scope::find_block(std::string_view name) const {
  for (const Scope* s = this; s; s = s->parent_.get()) {
    if (auto it = s->blocks_.find(name); it != s->blocks_.end()) return it->second;
  }
  return nullptr;
}

std::shared_ptr<const Macro> Scope::find_macro(std::string_view name) const {
  for (const Scope* s = this; s; s = s->parent_.get()) {
    if (auto it = s->macros_.find(name); it != s->macros_.end()) return it->second;
  }
  return nullptr;
}

}  // namespace kinemora::xacro
