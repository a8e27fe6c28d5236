/*
 * Expands a parsed document by walking its nodes in document order and building an output tree,
 * which is serialised at the end. Plain elements are copied with their attributes and text
 * substituted, while elements with the xacro prefix are dispatched by tag to handlers that change
 * the scope, pull in files or blocks, or write output. Scope carries properties, macros and
 * blocks; Context carries limits, arguments and the current file. Macros and blocks hold node
 * handles and not copies, so the documents they point into are kept until the run ends.
 */
#include "kinemora/xacro/expander.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <vector>

#include "kinemora/text.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/scope.hpp"
#include "kinemora/xacro/substitution.hpp"

namespace kinemora::xacro {

namespace fs = std::filesystem;

// Element children kept for insert_block: either still to be expanded where
// they are inserted (a property block), or already expanded in the caller's
// scope (a macro's block parameter).
struct Block {
  // Handles into documents owned by Expander::docs_. A handle does not keep its document alive, so
  // a block must not outlive the run that made it.
  std::vector<pugi::xml_node> nodes;
  // Selects the path in insert_block: true copies the nodes as they are, false sends them through
  // expand_node with the scope of the place of insertion.
  bool expanded = false;
};

// A macro as declared, not yet bound to a call. The order of params matters: blocks are handed out
// and defaults are evaluated in that order. The body is the xacro:macro element itself, whose
// children are expanded afresh for each call.
struct Macro {
  enum class Kind { Value, Block, BlockContents };
  struct Param {
    std::string name;
    Kind kind = Kind::Value;
    std::optional<std::string> default_text;
    bool forward = false;  // ":=^": the caller's property of the same name
  };
  std::string name;
  std::vector<Param> params;
  pugi::xml_node body;
};

namespace {

constexpr std::string_view kPrefix = "xacro:";
constexpr const char* kXacroNamespaceAttribute = "xmlns:xacro";

// Words split at blanks, as a shell splits them: quotes group blanks into a
// word and are removed ("y:='0 0 0'" is one word, y:=0 0 0).
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string w;
  bool in_word = false;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        w += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      // An opening quote starts a word even when nothing stands between the quotes, so "a:=''"
      // keeps its empty default and a lone '' yields an empty word, which parse_param then
      // refuses.
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) out.push_back(std::move(w));
      // A moved-from string has unspecified content, so it is emptied explicitly before the next
      // word is collected.
      w.clear();
      in_word = false;
    } else {
      w += c;
      in_word = true;
    }
  }
  if (quote) throw XacroError("unbalanced quote in macro parameters '" + std::string(s) + "'");
  if (in_word) out.push_back(std::move(w));
  return out;
}

// Accepts letters, digits and underscores, not starting with a digit or with two underscores:
// "arm_2" passes, "2arm", "__arm" and "a.b" do not. Keeping dots out matters because find_macro
// splits a macro name at them.
bool valid_name(std::string_view n) {
  if (n.empty() || n.rfind("__", 0) == 0) return false;
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Turns one word of the params list into a Param. "x" is a required value, "x:=1" has the default
// "1", "x:=^" forwards the caller's x, "x:=^|1" forwards it or falls back to "1", "*b" takes a
// block and "**b" the contents of a block.
Macro::Param parse_param(const std::string& token, const std::string& macro) {
  Macro::Param p;
  std::string text = token;
  // The two-star form is tested first, since "**b" also begins with a single star.
  if (text.rfind("**", 0) == 0) {
    p.kind = Macro::Kind::BlockContents;
    text.erase(0, 2);
  } else if (text.rfind("*", 0) == 0) {
    p.kind = Macro::Kind::Block;
    text.erase(0, 1);
  }
  // name:=default, or the older name=default.
  std::size_t at = text.find(":=");
  std::size_t skip = 2;
  // The plain "=" is tried only when ":=" is absent. Splitting "x:=1" at "=" would leave "x:" as
  // the name, which valid_name refuses.
  if (at == std::string::npos) {
    at = text.find('=');
    skip = 1;
  }
  if (at != std::string::npos) {
    std::string dflt = text.substr(at + skip);
    text.erase(at);
    if (dflt.rfind("^", 0) == 0) {
      p.forward = true;
      if (dflt.rfind("^|", 0) == 0) p.default_text = dflt.substr(2);
    } else {
      p.default_text = std::move(dflt);
    }
  }
  if (!valid_name(text)) throw XacroError("invalid parameter '" + token + "' of macro '" + macro + "'");
  if (p.kind != Macro::Kind::Value && (p.default_text || p.forward)) {
    throw XacroError("block parameter '" + token + "' of macro '" + macro + "' cannot have a default");
  }
  p.name = std::move(text);
  return p;
}

std::string describe(const pugi::xml_node& e) { return "<" + std::string(e.name()) + ">"; }

// A name the expansion gives an element or attribute must keep the document
// well-formed: no blanks, markup characters or controls.
void require_xml_name(const std::string& name, const char* what) {
  const bool bad = name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x20 || std::strchr(" <>&\"'/=", c) != nullptr;
                   });
  // Digits, "-" and "." may stand inside an XML name but not at its start, so they are checked for
  // the first character alone.
  if (bad || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '-' || name[0] == '.') {
    throw XacroError(std::string(what) + " name '" + name + "' is not an XML name");
  }
}

// Substituted text XML 1.0 cannot hold (C0 controls other than tab, line feed
// and carriage return) would make the output unreadable.
void require_xml_text(const std::string& text) {
  for (char c : text) {
    // Compared as unsigned because the bytes of multi-byte UTF-8 characters are 0x80 and above; as
    // signed char they would be negative and look like controls.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      throw ValueError("substituted text holds the control character " + std::to_string(u) + ", which XML cannot hold");
    }
  }
}

// Holds the state of one expansion. The output tree, the include stack and the byte count are not
// reset, so an object serves a single call of run().
class Expander {
 public:
  Expander(Inputs inputs, const fs::path& file) : ctx_(with_roots(std::move(inputs), file)) {}

  std::string run(std::string_view text, const fs::path& file) {
    const fs::path top = fs::absolute(file).lexically_normal();
    ctx_.set_current_file(top);
    // The top file goes on the stack before anything is expanded, so an include that leads back to
    // it is reported as a cycle.
    include_stack_.push_back(canonical_name(top));
    pugi::xml_document& src = parse(text, top.string());
    const pugi::xml_node root = src.document_element();
    if (!root) throw ParseError(top.string() + " holds no root element");
    // The root is copied by name below without passing through expand_element, so an xacro element
    // here would reach the output unprocessed.
    if (std::string_view(root.name()).rfind(kPrefix, 0) == 0) {
      throw XacroError("the root element " + describe(root) + " of " + top.string() + " is an xacro element");
    }
    auto scope = std::make_shared<Scope>();
    global_ = scope;
    pugi::xml_node out_root = out_.append_child(root.name());
    // Runs while the global scope is still empty: the root's attributes cannot use properties that
    // its children define.
    copy_attributes(root, out_root, *scope);
    expand_children(root, out_root, scope);

    std::ostringstream buf;
    out_.save(buf, "  ", pugi::format_indent, pugi::encoding_utf8);
    std::string result = std::move(buf).str();
    // The running count leaves out indentation, escaping and the XML declaration, so the finished
    // text is measured once more.
    if (result.size() > ctx_.limits().output_bytes) too_large();
    return result;
  }

 private:
  Context ctx_;
  pugi::xml_document out_;
  // Every document read (top file, includes) and every scratch fragment
  // (expanded blocks) stays alive for the whole run: macros and blocks point
  // into them.
  std::list<pugi::xml_document> docs_;
  std::shared_ptr<Scope> global_;
  std::vector<fs::path> include_stack_;
  std::size_t output_bytes_ = 0;
  int element_depth_ = 0;
  // Element nesting of the output; each level is a few frames of recursion.
  static constexpr int kMaxElementDepth = 1000;

  static Inputs with_roots(Inputs in, const fs::path& file) {
    in.roots.push_back(fs::absolute(file).parent_path());
    for (const auto& [name, folder] : in.packages) in.roots.push_back(folder);
    return in;
  }

  // Resolves links and dots where the system allows it and falls back to the path as given, so a
  // failed lookup does not stop the run.
  static fs::path canonical_name(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
  }

  [[noreturn]] void too_large() const {
    throw LimitExceeded("expanded document larger than " + std::to_string(ctx_.limits().output_bytes) + " bytes");
  }

  // Called as output is produced, so a runaway expansion stops while it grows and not after the
  // whole tree is built. Reaching the limit exactly is allowed. A block argument is counted when
  // it is expanded for the call and again at each insertion.
  void count_output(std::size_t bytes) {
    output_bytes_ += bytes;
    if (output_bytes_ > ctx_.limits().output_bytes) too_large();
  }

  pugi::xml_document& parse(std::string_view text, const std::string& origin) {
    if (!decode_utf8(text)) throw UnicodeDecodeError(origin + " is not valid UTF-8");
    // A std::list keeps references and addresses of earlier documents valid while later includes
    // and calls add more.
    pugi::xml_document& doc = docs_.emplace_back();
    // load_buffer copies the text, so include() may drop its local string while the nodes stay in
    // use. The default flags leave out comments, processing instructions and whitespace-only text.
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
      throw ParseError(origin + ": " + r.description() + " at byte " + std::to_string(r.offset));
    }
    return doc;
  }

  void copy_attributes(const pugi::xml_node& src, pugi::xml_node& out, Scope& scope) {
    for (const pugi::xml_attribute& a : src.attributes()) {
      const std::string_view an = a.name();
      // The xacro namespace declaration and xacro:* attributes belong to the processor.
      if (an == kXacroNamespaceAttribute || an.rfind(kPrefix, 0) == 0) continue;
      std::string value = substitute(a.value(), scope, ctx_);
      // The extra 4 stands for the blank, the equals sign and two quotes: x="1" counts 1 + 1 + 4 =
      // 6 bytes.
      count_output(std::string_view(a.name()).size() + value.size() + 4);
      set_attribute(out, a.name(), value);
    }
  }

  static void set_attribute(pugi::xml_node& out, const char* name, const std::string& value) {
    require_xml_text(value);
    // An attribute that exists is overwritten in place. This lets xacro:attribute replace a value
    // copied earlier, and XML forbids the same attribute twice on one element.
    pugi::xml_attribute existing = out.attribute(name);
    if (!existing) existing = out.append_attribute(name);
    existing.set_value(value.c_str());
  }

  void expand_children(const pugi::xml_node& src, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    // Children are visited in document order, which is what makes a property or macro visible to
    // the siblings after its definition.
    for (const pugi::xml_node& child : src.children()) expand_node(child, out, scope);
  }

  void expand_node(const pugi::xml_node& n, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    ctx_.check_deadline();
    switch (n.type()) {
      case pugi::node_element:
        expand_element(n, out, scope);
        break;
      case pugi::node_pcdata: {
        const std::string text = substitute(n.value(), *scope, ctx_);
        // Tested after substitution, so text that becomes blank, and not just text written blank,
        // leaves no node behind.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) break;
        count_output(text.size());
        require_xml_text(text);
        out.append_child(pugi::node_pcdata).set_value(text.c_str());
        break;
      }
      case pugi::node_cdata:
        // CDATA is carried over verbatim; ${...} inside it is not substituted.
        count_output(std::string_view(n.value()).size());
        out.append_child(pugi::node_cdata).set_value(n.value());
        break;
      default:
        break;  // comments and processing instructions are not carried over
    }
  }

  void expand_element(const pugi::xml_node& e, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    const std::string_view name = e.name();
    if (name.rfind(kPrefix, 0) != 0) {
      // Counts nested output elements made here. Macro calls and includes have their own depth
      // guards.
      Context::Nesting guard(element_depth_, kMaxElementDepth, "elements");
      pugi::xml_node copy = out.append_child(e.name());
      // Covers the opening and closing tag: for "link" 2 * 4 + 5 = 13, the length of
      // <link></link>.
      count_output(2 * name.size() + 5);
      copy_attributes(e, copy, *scope);
      expand_children(e, copy, scope);
      return;
    }
    // The built-in tags are compared before macro names are considered, so a macro named "if" or
    // "property" can be reached through xacro:call but not as an element of its own.
    const std::string_view tag = name.substr(kPrefix.size());
    if (tag == "property") return define_property(e, scope);
    if (tag == "macro") return define_macro(e, *scope);
    if (tag == "include") return include(e, out, scope);
    if (tag == "arg") return declare_arg(e, *scope);
    if (tag == "if" || tag == "unless") {
      const std::string raw = required(e, "value");
      const bool yes = condition(eval_text(raw, *scope, ctx_), raw);
      // Expands for a true "if" and for a false "unless". The children run in the same scope, so a
      // property defined inside the branch remains defined after it.
      if (yes == (tag == "if")) expand_children(e, out, scope);
      return;
    }
    if (tag == "insert_block") return insert_block(e, out, scope);
    if (tag == "element") return make_element(e, out, scope);
    if (tag == "attribute") {
      // Acts on the enclosing output element. At the top level of a macro body that is the element
      // surrounding the call.
      const std::string attr = substitute(required(e, "name"), *scope, ctx_);
      require_xml_name(attr, "xacro:attribute");
      const std::string value = substitute(required(e, "value"), *scope, ctx_);
      count_output(attr.size() + value.size() + 4);
      set_attribute(out, attr.c_str(), value);
      return;
    }
    if (tag == "call") return call(substitute(required(e, "macro"), *scope, ctx_), e, out, scope, true);
    // Any other tag is taken as a macro name, so a misspelt one ends as the unknown macro error in
    // call().
    return call(std::string(tag), e, out, scope, false);
  }

  static std::string required(const pugi::xml_node& e, const char* attr) {
    const pugi::xml_attribute a = e.attribute(attr);
    // Absence is the error; an attribute that is present but empty is returned as an empty string.
    if (!a) throw XacroError(describe(e) + " needs the attribute '" + attr + "'");
    return a.value();
  }

  void define_property(const pugi::xml_node& e, const std::shared_ptr<Scope>& scope) {
    const std::string name = required(e, "name");
    if (!valid_name(name)) throw XacroError("property name '" + name + "' is not a valid name");
    std::shared_ptr<Scope> target = scope;
    const std::string where = e.attribute("scope").value();
    if (where == "parent") {
      // The top scope has no parent, and there the property simply stays in the current scope.
      if (scope->parent()) target = scope->parent();
    } else if (where == "global") {
      target = global_;
    } else if (!where.empty()) {
      throw XacroError("property '" + name + "' has the unknown scope '" + where + "'");
    }
    const pugi::xml_attribute value = e.attribute("value");
    const pugi::xml_attribute dflt = e.attribute("default");
    // With neither value nor default, the child elements themselves are the property. They are
    // stored unexpanded, so names inside them are resolved where the block is inserted, not here.
    if (!value && !dflt) {
      auto block = std::make_shared<Block>();
      for (const pugi::xml_node& c : e.children()) {
        if (c.type() == pugi::node_element) block->nodes.push_back(c);
      }
      target->set_block(name, std::move(block));
      return;
    }
    if (!value && scope->has_property(name)) return;  // a default only fills an undefined name
    const std::string text = value ? value.value() : dflt.value();
    const bool lazy = std::string_view(e.attribute("lazy_eval").as_string("true")) != "false";
    // The text is stored as written, so an undefined name in it is reported when the property is
    // used and not where it is defined.
    if (lazy && target == scope) {
      target->set_text(name, text);
      return;
    }
    // Into another level, or eagerly: evaluated here, where the names it uses are in force.
    Value v = eval_text(text, *scope, ctx_);
    target->set_value(name, v.is_str() ? literal(v.as_str()) : std::move(v));
  }

  void define_macro(const pugi::xml_node& e, Scope& scope) {
    auto m = std::make_shared<Macro>();
    m->name = required(e, "name");
    // "xacro:wheel" and "wheel" define the same macro. The prefix goes first so that a bare
    // "xacro:" is caught as an empty name below.
    if (m->name.rfind(kPrefix, 0) == 0) m->name.erase(0, kPrefix.size());
    if (m->name.empty()) throw XacroError("xacro:macro with an empty name");
    for (const std::string& token : split_words(e.attribute("params").value())) {
      Macro::Param p = parse_param(token, m->name);
      for (const Macro::Param& q : m->params) {
        if (q.name == p.name) throw XacroError("macro '" + m->name + "' has the parameter '" + p.name + "' twice");
      }
      m->params.push_back(std::move(p));
    }
    m->body = e;
    // Copied out beforehand because the order of argument evaluation is unspecified: reading
    // m->name in the same call that moves m could touch an empty pointer.
    std::string name = m->name;
    scope.set_macro(std::move(name), std::move(m));
  }

  void declare_arg(const pugi::xml_node& e, Scope& scope) {
    const std::string name = required(e, "name");
    // The arguments live in the Context, shared by every file and macro of the run. The first
    // declared default is stored there too, so a later xacro:arg of the same name changes nothing.
    if (ctx_.args().count(name)) return;  // the caller's value wins
    const pugi::xml_attribute dflt = e.attribute("default");
    if (dflt) ctx_.args()[name] = substitute(dflt.value(), scope, ctx_);
  }

  // ROS 2 descriptions include by package://pkg/path as often as by
  // $(find pkg)/path; both mean the same file. Taken as a relative path, the
  // URI would name a folder "package:" beside the including file.
  std::string package_uri_as_path(const std::string& name) const {
    constexpr std::string_view kScheme = "package://";
    if (name.rfind(kScheme, 0) != 0) return name;
    const std::string rest = name.substr(kScheme.size());
    const std::string package = rest.substr(0, rest.find('/'));
    const auto it = ctx_.inputs().packages.find(package);
    if (it == ctx_.inputs().packages.end()) {
      throw NameError("include '" + name + "': package '" + package + "' is not in the package index");
    }
    return rest.size() > package.size() ? (it->second / rest.substr(package.size() + 1)).string() : it->second.string();
  }

  void include(const pugi::xml_node& e, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    const std::string name = substitute(required(e, "filename"), *scope, ctx_);
    // Package URIs are turned into paths first, so they pass the same confinement as other names.
    // The steps below use the path that confine returns.
    const fs::path file = ctx_.confine(package_uri_as_path(name));
    // Only files still being expanded are on the stack, so including one file twice in a row is
    // fine, while a -> b -> a is refused.
    if (std::find(include_stack_.begin(), include_stack_.end(), file) != include_stack_.end()) {
      std::string chain;
      for (const fs::path& p : include_stack_) chain += p.filename().string() + " -> ";
      throw LimitExceeded("include cycle: " + chain + file.filename().string());
    }
    Context::Nesting guard(ctx_.include_depth, ctx_.limits().include_depth, "includes");
    std::error_code ec;
    // On failure file_size returns the largest possible value and sets ec. The second condition
    // keeps that from being reported as an oversized file and leaves the failure to read_file.
    if (fs::file_size(file, ec) > ctx_.limits().output_bytes && !ec) {
      throw LimitExceeded("included file " + file.string() + " is larger than " +
                          std::to_string(ctx_.limits().output_bytes) + " bytes");
    }
    const std::string text = ctx_.read_file(file);
    const pugi::xml_document& doc = parse(text, file.string());
    const pugi::xml_node root = doc.document_element();
    if (!root) throw ParseError(file.string() + " holds no root element");

    std::shared_ptr<Scope> target = scope;
    const std::string ns = substitute(e.attribute("ns").value(), *scope, ctx_);
    if (!ns.empty()) {
      if (!valid_name(ns)) throw XacroError("include namespace '" + ns + "' is not a valid name");
      // The namespace is a child of the including scope: definitions made by the file land in it
      // and are reached as ns.name.
      target = std::make_shared<Scope>(scope);
      scope->set_value(ns, Value::name_space(target));
    }
    // A copy, since the next call replaces the current file. It must be put back on both exits,
    // because relative includes and $(dirname) depend on it.
    const fs::path previous = ctx_.current_file();
    ctx_.set_current_file(file);
    include_stack_.push_back(file);
    try {
      // Just the children of the included root are expanded; its own tag and attributes do not
      // reach the output.
      expand_children(root, out, target);
    } catch (...) {
      include_stack_.pop_back();
      ctx_.set_current_file(previous);
      throw;
    }
    include_stack_.pop_back();
    ctx_.set_current_file(previous);
  }

  void insert_block(const pugi::xml_node& e, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    const std::string name = substitute(required(e, "name"), *scope, ctx_);
    const std::shared_ptr<const Block> block = scope->find_block(name);
    if (!block) throw NameError("no block named '" + name + "'");
    for (const pugi::xml_node& n : block->nodes) {
      // Copied nodes bypass expand_node and so must be counted here. Either path yields new output
      // nodes, so one block may be inserted several times.
      if (block->expanded) {
        count_output(node_size(n));
        out.append_copy(n);
      } else {
        expand_node(n, out, scope);
      }
    }
  }

  static std::size_t node_size(const pugi::xml_node& n) {
    std::size_t bytes = std::string_view(n.name()).size() + std::string_view(n.value()).size() + 4;
    for (const pugi::xml_attribute& a : n.attributes()) {
      bytes += std::string_view(a.name()).size() + std::string_view(a.value()).size() + 4;
    }
    for (const pugi::xml_node& c : n.children()) bytes += node_size(c);
    return bytes;
  }

  void make_element(const pugi::xml_node& e, pugi::xml_node& out, const std::shared_ptr<Scope>& scope) {
    const pugi::xml_attribute tag_attr = e.attribute("xacro:name");
    if (!tag_attr) throw XacroError("xacro:element needs the attribute 'xacro:name'");
    const std::string tag = substitute(tag_attr.value(), *scope, ctx_);
    // The tag is known only after substitution, too late for the XML parser to have checked it.
    require_xml_name(tag, "xacro:element");
    pugi::xml_node made = out.append_child(tag.c_str());
    count_output(2 * tag.size() + 5);
    for (const pugi::xml_attribute& a : e.attributes()) {
      if (std::string_view(a.name()) == "xacro:name") continue;
      const std::string value = substitute(a.value(), *scope, ctx_);
      count_output(std::string_view(a.name()).size() + value.size() + 4);
      set_attribute(made, a.name(), value);
    }
    expand_children(e, made, scope);
  }

  // Follows a dotted name through namespaces: for "a.b.wheel" it looks up a, then b inside it,
  // then the macro "wheel" there. A missing step, or one that is no namespace, gives null, which
  // call() reports as an unknown macro.
  std::shared_ptr<const Macro> find_macro(const std::string& name, Scope& scope) {
    std::shared_ptr<Scope> where = scope.shared_from_this();
    std::string_view rest = name;
    for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      const Value* ns = where->find(rest.substr(0, dot), ctx_);
      if (!ns || ns->kind() != Value::Kind::Namespace) return nullptr;
      where = ns->scope();
      rest.remove_prefix(dot + 1);
    }
    return where->find_macro(rest);
  }

  // Runs a macro in a fixed order: expand the block arguments, bind the attributes, fill the
  // remaining parameters as declared, then expand the body. The first two steps use the caller's
  // scope, the body uses the new local one.
  void call(const std::string& name, const pugi::xml_node& e, pugi::xml_node& out, const std::shared_ptr<Scope>& scope,
            bool via_call) {
    const std::shared_ptr<const Macro> m = find_macro(name, *scope);
    if (!m) throw NameError("unknown macro name: xacro:" + name);
    Context::Nesting guard(ctx_.macro_depth, ctx_.limits().macro_depth, "macro calls");

    auto local = std::make_shared<Scope>(scope);
    // Block parameters: the call's element children, expanded here in the
    // caller's scope, taken in order.
    pugi::xml_document& scratch = docs_.emplace_back();
    pugi::xml_node holder = scratch.append_child("blocks");
    for (const pugi::xml_node& c : e.children()) {
      if (c.type() == pugi::node_element) expand_node(c, holder, scope);
    }
    // Collected after expansion, so a conditional among the children may contribute no block or
    // several, and a property definition contributes none.
    std::vector<pugi::xml_node> given;
    for (const pugi::xml_node& c : holder.children()) {
      if (c.type() == pugi::node_element) given.push_back(c);
    }
    std::size_t next_block = 0;
    std::vector<std::string> missing;
    std::vector<bool> set(m->params.size(), false);

    for (const pugi::xml_attribute& a : e.attributes()) {
      const std::string_view an = a.name();
      // In the xacro:call form this attribute names the target. In the direct form "macro" is an
      // ordinary attribute that must match a parameter.
      if (via_call && an == "macro") continue;
      const auto p = std::find_if(m->params.begin(), m->params.end(),
                                  [&](const Macro::Param& q) { return q.name == an && q.kind == Macro::Kind::Value; });
      if (p == m->params.end()) {
        throw XacroError("invalid parameter '" + std::string(an) + "' while expanding macro '" + name + "'");
      }
      // Evaluated in the caller's scope and not in local, so x="${x}" passes the caller's x on.
      Value v = eval_text(a.value(), *scope, ctx_);
      local->set_value(p->name, v.is_str() ? literal(v.as_str()) : std::move(v));
      set[static_cast<std::size_t>(p - m->params.begin())] = true;
    }
    for (std::size_t k = 0; k < m->params.size(); ++k) {
      const Macro::Param& p = m->params[k];
      if (p.kind != Macro::Kind::Value) {
        if (next_block >= given.size()) {
          throw XacroError("not enough blocks while expanding macro '" + name + "' (no block for '" + p.name + "')");
        }
        auto block = std::make_shared<Block>();
        block->expanded = true;
        const pugi::xml_node b = given[next_block++];
        // "*b" keeps the element itself, "**b" its children: for <wrap><a/><c/></wrap> the latter
        // inserts a and c without wrap.
        if (p.kind == Macro::Kind::Block) {
          block->nodes.push_back(b);
        } else {
          for (const pugi::xml_node& c : b.children()) block->nodes.push_back(c);
        }
        local->set_block(p.name, std::move(block));
        continue;
      }
      if (set[k]) continue;
      // The order of preference is the call's attribute, the caller's property, the default, and
      // then an error.
      if (p.forward && scope->has_property(p.name)) {
        local->set_value(p.name, *scope->find(p.name, ctx_));
      } else if (p.default_text) {
        // Evaluated in local, so a default can use each attribute given in the call and the
        // parameters declared before it: with "a:=1 b:=${a*2}" and no attributes, b becomes 2.
        Value v = eval_text(*p.default_text, *local, ctx_);
        local->set_value(p.name, v.is_str() ? literal(v.as_str()) : std::move(v));
      } else if (p.forward) {
        throw NameError("undefined property to forward: '" + p.name + "' in a call of macro '" + name + "'");
      } else {
        // Gathered instead of thrown at once, so a single message names each missing parameter.
        missing.push_back(p.name);
      }
    }
    if (!missing.empty()) {
      std::string list;
      for (const std::string& s : missing) list += (list.empty() ? "" : ", ") + s;
      throw XacroError("undefined parameters [" + list + "] in a call of macro '" + name + "'");
    }
    // The body writes straight into the caller's output element, while properties it defines
    // without a scope attribute go into local and end with the call.
    expand_children(m->body, out, local);
  }
};

}  // namespace

std::string expand_text(std::string_view text, const fs::path& file, Inputs inputs) {
  Expander expander(std::move(inputs), file);
  return expander.run(text, file);
}

std::string expand_file(const fs::path& file, Inputs inputs) {
  // The top file is read where the caller pointed; only what it pulls in is confined.
  std::error_code ec;
  // The overload with an error code makes a missing file answer false here, so it ends as a
  // ReadError and not as a filesystem exception.
  if (!fs::is_regular_file(file, ec)) throw ReadError("could not read '" + file.string() + "': not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ReadError("could not read '" + file.string() + "'");
  std::ostringstream buf;
  buf << in.rdbuf();
  return expand_text(buf.str(), file, std::move(inputs));
}

}  // namespace kinemora::xacro
