#pragma once
// The one XML element tree and serialiser of the exporters (SDF model, world,
// and the later XML formats), so every file they write has the same layout,
// byte for byte.
//
// Document layout (xml_document_text):
//   - the line `<?xml version="1.0" ?>` and a line feed, then the root at
//     column 0, two blanks of indentation per depth;
//   - an element with children: start tag, its children on their own lines,
//     end tag on its own line at the element's indentation;
//   - an element with text and no children: `<name>text</name>` on one line;
//   - an element with neither: `<name attr="v" />`;
//   - attributes in the order they were set; no line feed after the root's
//     end tag.
// Indentation replaces only text and tails that are empty or whitespace;
// anything else (mixed content of a parsed file) stays as it was, and the text
// of an element without children is never touched. Text goes through
// xml_escape_text and attribute values through xml_escape_attribute, so a
// name can never break the markup; text XML cannot hold (NUL, other C0
// controls, invalid UTF-8) is refused with UnrepresentableTextError.
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"

namespace kinemora::formats {

// An exporter cannot write its file from the input it was given.
KINEMORA_DECLARE_ERROR(ExportError, KinemoraError, "export_failed", 422);

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in the order set
  std::string text;  // character data before the first child
  std::string tail;  // character data after the end tag, inside the parent
  // A list, so references to children stay valid while siblings are added.
  std::list<XmlElement> children;

  XmlElement() = default;
  explicit XmlElement(std::string element_name, std::string element_text = {})
      : name(std::move(element_name)), text(std::move(element_text)) {}

  // Appends a child and returns it.
  XmlElement& add(std::string child_name, std::string child_text = {});
  // Sets an attribute: a new key goes last, an existing key keeps its place.
  XmlElement& set(std::string_view key, std::string value);
  // The value of an attribute, or nullptr.
  const std::string* attribute(std::string_view key) const;
  // The first direct child of that name, or nullptr.
  XmlElement* find(std::string_view child_name);
  const XmlElement* find(std::string_view child_name) const;
};

// Re-indents text and tails of the whole tree in place (rule above).
void indent_tree(XmlElement& root);

// The declaration line (unless `declaration` is false, as for a rewritten
// MJCF file) and the root element as they stand, without re-indenting; the
// root's tail is not written.
std::string serialise_document(const XmlElement& root, bool declaration = true);

// indent_tree on a copy, then serialise_document.
std::string xml_document_text(XmlElement root, bool declaration = true);

// Parses XML text into the tree: elements, attributes in document order,
// character data as text and tails; comments, processing instructions and
// the document type are dropped, and no entity beyond the predefined five and
// character references is expanded. Throws ExportError naming `source` and
// the position for text that is not well-formed, and for elements nested
// deeper than kMaxXmlDepth levels (the root is level 1).
inline constexpr int kMaxXmlDepth = 1000;
XmlElement parse_xml(std::string_view text, std::string_view source);

}  // namespace kinemora::formats
