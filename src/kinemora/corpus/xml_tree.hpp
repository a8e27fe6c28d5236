#pragma once
// A read-only XML element tree as the corpus readers need it, over expat:
// tags and attribute names in the "{namespace-uri}local" form (a name
// without a namespace is just "local"), attribute values as expat delivers
// them, each element's text (the character data before its first child,
// absent when there is none) and its children in document order. Comments
// and processing instructions are not kept.
//
// The text is always parsed as UTF-8, whatever encoding an XML declaration
// names. A parse failure gives the message "<expat's error text>: line <l>,
// column <c>" (column counted from 0), the words Python's ElementTree uses
// for the same broken file, so reports read the same from either language.
//
// Elements are stored flat in document (pre-)order, so walking, searching a
// subtree and destroying a tree never recurse: any nesting depth is safe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::corpus {

struct XmlElement {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::optional<std::string> text;
  std::vector<std::size_t> children;  // indices into XmlTree::elements
  std::size_t subtree_end = 0;        // one past the last element of this subtree

  // The attribute's value, or nullptr when the element has none of that name.
  const std::string* attribute(std::string_view name) const;
};

struct XmlTree {
  std::vector<XmlElement> elements;  // document order; elements[0] is the root

  const XmlElement& root() const { return elements.front(); }
  const XmlElement& at(std::size_t index) const { return elements[index]; }
  // The first direct child of `parent` whose tag equals `tag` exactly.
  const XmlElement* first_child(const XmlElement& parent, std::string_view tag) const;
  // Every direct child of `parent` whose tag equals `tag` exactly, in order.
  std::vector<const XmlElement*> children(const XmlElement& parent, std::string_view tag) const;
};

struct XmlParseResult {
  std::optional<XmlTree> tree;  // present exactly when `error` is empty
  std::string error;
};

XmlParseResult parse_xml(std::string_view utf8_text);

// A tag without its namespace: the text after the first "}", or the tag
// unchanged when it holds none.
std::string_view strip_ns(std::string_view tag) noexcept;

}  // namespace kinemora::corpus
