/*
 * Converts between XML text and a tree of XmlElement values, with pugixml doing the parsing and
 * plain recursion doing the writing. Character data is held in two places, an element's text and
 * the tail that follows its end tag, and the parser, the indenter and the writer all rely on that
 * split. Layout is applied by changing texts and tails in the tree before writing, so the writer
 * itself adds no line breaks between elements.
 */
#include "kinemora/export/xml_tree.hpp"

#include <pugixml.hpp>

#include "kinemora/escape.hpp"

namespace kinemora::formats {

namespace {

// Python's str.strip() whitespace for the ASCII range, the only whitespace an
// indentation step can have written.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

// The level is the depth of elem itself, 0 for the root. elem must have at least one child, since
// back() on an empty list is undefined; both callers check this first.
void indent_children(XmlElement& elem, int level) {
  const std::string child_indent = "\n" + std::string(static_cast<std::size_t>(2 * (level + 1)), ' ');
  if (blank(elem.text)) elem.text = child_indent;
  for (auto& child : elem.children) {
    // Childless elements are skipped, which keeps their text as it is, even when it is only
    // blanks.
    if (!child.children.empty()) indent_children(child, level + 1);
    if (blank(child.tail)) child.tail = child_indent;
  }
  XmlElement& last = elem.children.back();
  // The whitespace the loop has just written still counts as blank, so the last tail is set again,
  // one step shallower, to place the parent's end tag. With level 1 the children start at column 4
  // and the end tag at column 2.
  if (blank(last.tail)) last.tail = "\n" + std::string(static_cast<std::size_t>(2 * level), ' ');
}

// An element never writes its own tail; the parent does so after the child returns, which is why
// the tail of the root does not appear.
void write_element(const XmlElement& e, std::string& out) {
  out += '<';
  out += e.name;
  for (const auto& [k, v] : e.attributes) {
    out += ' ';
    out += k;
    out += "=\"";
    out += xml_escape_attribute(v);
    out += '"';
  }
  if (e.text.empty() && e.children.empty()) {
    out += " />";
    return;
  }
  out += '>';
  out += xml_escape_text(e.text);
  for (const auto& child : e.children) {
    write_element(child, out);
    out += xml_escape_text(child.tail);
  }
  out += "</";
  out += e.name;
  out += '>';
}

// The tree is built, copied, indented, written and destroyed by recursion,
// a few frames per level; the parser's own walk is bounded here, so no
// crafted nesting can exhaust the stack of any of them.
void from_pugi(const pugi::xml_node& node, XmlElement& into, int depth, std::string_view source) {
  // The root comes in with depth 0, so depth 999 is the last level accepted and 1000 throws.
  if (depth >= kMaxXmlDepth)
    throw ExportError(std::string(source) + " nests elements deeper than " + std::to_string(kMaxXmlDepth) +
                      " levels (at <" + node.name() + ">)");
  into.name = node.name();
  for (const auto& a : node.attributes()) into.attributes.emplace_back(a.name(), a.value());
  for (const auto& child : node.children()) {
    switch (child.type()) {
      case pugi::node_element:
        from_pugi(child, into.children.emplace_back(), depth + 1, source);
        break;
      // Data before the first child goes to text, later data to the tail of the latest child. It
      // is appended because a dropped comment can split one run in two: "a", a comment, then "b"
      // gives "ab". CDATA joins the same strings and is written back as escaped text.
      case pugi::node_pcdata:
      case pugi::node_cdata:
        (into.children.empty() ? into.text : into.children.back().tail) += child.value();
        break;
      default:  // comments, processing instructions, declarations
        break;
    }
  }
}

}  // namespace

XmlElement& XmlElement::add(std::string child_name, std::string child_text) {
  return children.emplace_back(std::move(child_name), std::move(child_text));
}

// Returns the element rather than the attribute, so calls can be chained.
XmlElement& XmlElement::set(std::string_view key, std::string value) {
  for (auto& [k, v] : attributes)
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  attributes.emplace_back(std::string(key), std::move(value));
  return *this;
}

const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

XmlElement* XmlElement::find(std::string_view child_name) {
  for (auto& c : children)
    if (c.name == child_name) return &c;
  return nullptr;
}

const XmlElement* XmlElement::find(std::string_view child_name) const {
  for (const auto& c : children)
    if (c.name == child_name) return &c;
  return nullptr;
}

void indent_tree(XmlElement& root) {
  if (!root.children.empty()) indent_children(root, 0);
}

std::string serialise_document(const XmlElement& root, bool declaration) {
  std::string out = declaration ? "<?xml version=\"1.0\" ?>\n" : "";
  write_element(root, out);
  return out;
}

// Takes the root by value, so indenting leaves a caller's tree alone; a caller that is done with
// it can move it in and save the copy.
std::string xml_document_text(XmlElement root, bool declaration) {
  indent_tree(root);
  return serialise_document(root, declaration);
}

XmlElement parse_xml(std::string_view text, std::string_view source) {
  pugi::xml_document doc;
  // Without parse_ws_pcdata, pugixml drops character data that is only whitespace, and an element
  // holding just blanks would come back empty.
  const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
  if (!result)
    throw ExportError(std::string(source) + " is not well-formed XML: " + result.description() + " at byte " +
                      std::to_string(result.offset));
  const pugi::xml_node root = doc.document_element();
  if (!root) throw ExportError(std::string(source) + " is not well-formed XML: no root element");
  XmlElement out;
  // Copies every name and value into strings of the tree, so the result outlives the pugixml
  // document.
  from_pugi(root, out, 0, source);
  return out;
}

}  // namespace kinemora::formats
