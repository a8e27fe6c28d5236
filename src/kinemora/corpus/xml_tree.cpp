/*
 * Builds a flat element tree from UTF-8 XML with expat and offers simple lookups on it. parse_xml
 * feeds the text to expat, whose callbacks fill one Builder: on_start adds an element and opens
 * it, on_text adds to the innermost open one, and on_end closes it. Elements sit in document order
 * in one vector and refer to their children by index, so the tree can be moved without breaking
 * its links. The tree reaches the result only after the whole text has parsed.
 */
#include "kinemora/corpus/xml_tree.hpp"

#include <algorithm>
#include <climits>
#include <type_traits>
#include <memory>

#include <expat.h>

namespace kinemora::corpus {

// Points into the element, so the pointer lasts only while the element stays where it is.
const std::string* XmlElement::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Looks at direct children only, and `parent` must belong to this tree because its child indexes
// are resolved in this tree's vector.
const XmlElement* XmlTree::first_child(const XmlElement& parent, std::string_view tag) const {
  for (std::size_t i : parent.children) {
    if (elements[i].tag == tag) return &elements[i];
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlTree::children(const XmlElement& parent, std::string_view tag) const {
  std::vector<const XmlElement*> out;
  for (std::size_t i : parent.children) {
    if (elements[i].tag == tag) out.push_back(&elements[i]);
  }
  return out;
}

// "{uri}link" gives "link"; a tag without a brace is returned whole. The view shares the caller's
// storage.
std::string_view strip_ns(std::string_view tag) noexcept {
  const auto brace = tag.find('}');
  return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

namespace {

constexpr XML_Char kNamespaceSeparator = '}';

// expat names a namespaced element "uri}local"; the tree spells it "{uri}local".
std::string universal_name(const XML_Char* name) {
  std::string text(name);
  if (text.find(kNamespaceSeparator) != std::string::npos) text.insert(text.begin(), '{');
  return text;
}

struct Builder {
  XmlTree tree;
  std::vector<std::size_t> open;  // the elements not yet closed, innermost last
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& b = *static_cast<Builder*>(data);
  const std::size_t index = b.tree.elements.size();
  XmlElement element;
  element.tag = universal_name(name);
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
    element.attributes.emplace_back(universal_name(a[0]), std::string(a[1]));
  }
  // push_back may relocate the vector, so the parent is reached by index afterwards; a reference
  // taken earlier could dangle.
  b.tree.elements.push_back(std::move(element));
  if (!b.open.empty()) b.tree.elements[b.open.back()].children.push_back(index);
  b.open.push_back(index);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& b = *static_cast<Builder*>(data);
  // One past the last descendant, as later elements are not yet added. A root with two leaves ends
  // with 3 for itself, 2 for the first leaf and 3 for the second.
  b.tree.elements[b.open.back()].subtree_end = b.tree.elements.size();
  b.open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& b = *static_cast<Builder*>(data);
  if (b.open.empty() || len <= 0) return;
  XmlElement& element = b.tree.elements[b.open.back()];
  if (!element.children.empty()) return;  // text after a child is that child's tail
  if (!element.text) element.text.emplace();
  // Appends because expat may deliver one run of text in several calls.
  element.text->append(s, static_cast<std::size_t>(len));
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

XmlParseResult parse_xml(std::string_view utf8_text) {
  XmlParseResult result;
  // The encoding given here overrides any the document declares.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) {
    result.error = "out of memory";
    return result;
  }
  Builder builder;
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);

  const auto fail = [&] {
    const XML_Error code = XML_GetErrorCode(parser.get());
    result.error = std::string(XML_ErrorString(code)) + ": line " +
                   std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                   std::to_string(XML_GetCurrentColumnNumber(parser.get()));
    return result;
  };
  // Fed in pieces so a text of any size fits expat's int lengths.
  constexpr std::size_t kPiece = 1u << 24;
  std::size_t offset = 0;
  // Runs at least once, so an empty text still reaches expat as a final piece and is reported as
  // an error. A text of 40,000,000 bytes goes in as two pieces of 16,777,216 and a last one of
  // 6,445,568.
  do {
    const std::size_t n = std::min(kPiece, utf8_text.size() - offset);
    const bool last = offset + n == utf8_text.size();
    if (XML_Parse(parser.get(), utf8_text.data() + offset, static_cast<int>(n), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
      return fail();
    }
    offset += n;
  } while (offset < utf8_text.size());
  result.tree = std::move(builder.tree);
  return result;
}

}  // namespace kinemora::corpus
