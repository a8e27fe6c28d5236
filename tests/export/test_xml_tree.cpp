/*
 * Checks the XML tree in both directions: building and serialising it with xml_document_text, and
 * reading text with parse_xml. The tests fix the two-space layout, the escaping, what survives a
 * parse and rewrite, and the errors for malformed or too deeply nested input.
 */
#include "kinemora/export/xml_tree.hpp"

#include <gtest/gtest.h>

#include "kinemora/escape.hpp"

namespace kinemora::formats {
namespace {

TEST(XmlTree, LayoutOfBuiltTree) {
  XmlElement root("sdf");
  root.set("version", "1.9");
  auto& model = root.add("model");
  // This value is replaced before serialising, so its special characters never reach the expected
  // text.
  model.set("name", "a&b \"q\" <x>");
  model.add("pose", "0 0 0 0 0 0");
  model.add("empty").set("k", "v");
  model.add("text", "x < y & z");
  model.set("name", "renamed");  // an existing key keeps its place
  model.set("extra", "1");
  EXPECT_EQ(xml_document_text(root),
            "<?xml version=\"1.0\" ?>\n"
            "<sdf version=\"1.9\">\n"
            "  <model name=\"renamed\" extra=\"1\">\n"
            "    <pose>0 0 0 0 0 0</pose>\n"
            "    <empty k=\"v\" />\n"
            "    <text>x &lt; y &amp; z</text>\n"
            "  </model>\n"
            "</sdf>");
  XmlElement bare("sdf");
  EXPECT_EQ(xml_document_text(bare), "<?xml version=\"1.0\" ?>\n<sdf />");
  bare.add("a");
  // Passing false leaves out the XML declaration.
  EXPECT_EQ(xml_document_text(bare, false), "<sdf>\n  <a />\n</sdf>");
}

TEST(XmlTree, AttributeValuesCannotBreakTheMarkup) {
  XmlElement root("a");
  // A parser turns a raw newline or tab in an attribute into a space, so both must be written as
  // character references to survive the round trip.
  root.set("name", "x\"y\n\tz&");
  const std::string text = xml_document_text(root);
  const XmlElement back = parse_xml(text, "test");
  EXPECT_EQ(*back.attribute("name"), "x\"y\n\tz&");
  // The explicit length keeps the NUL inside the string; without it the value would end at bad.
  // The error comes when serialising, not from set.
  root.set("name", std::string("bad\0name", 8));
  EXPECT_THROW(xml_document_text(root), UnrepresentableTextError);
}

TEST(XmlTree, ParsedFileIsReindentedKeepingContent) {
  // Whitespace between elements is replaced by the new indentation, but a leaf holding only spaces
  // keeps them. Mixed content stays on one line, since added breaks would become part of its text.
  const std::string src =
      "<?xml version='1.0'?>\n<!-- top -->\n<sdf version='1.9'><model name=\"m\" a=\"1\">\n"
      "        <!-- gone --><link name='l'>\n\t<pose>1 2 3 0 0 0</pose><keep>  </keep>\n"
      "<mixed>head<b/>tail</mixed></link>\n</model></sdf>";
  XmlElement root = parse_xml(src, "src.sdf");
  EXPECT_EQ(xml_document_text(root),
            "<?xml version=\"1.0\" ?>\n"
            "<sdf version=\"1.9\">\n"
            "  <model name=\"m\" a=\"1\">\n"
            "    <link name=\"l\">\n"
            "      <pose>1 2 3 0 0 0</pose>\n"
            "      <keep>  </keep>\n"
            "      <mixed>head<b />tail</mixed>\n"
            "    </link>\n"
            "  </model>\n"
            "</sdf>");
}

TEST(XmlTree, MalformedTextIsAnExportError) {
  try {
    parse_xml("<sdf><model></sdf>", "broken.sdf");
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_NE(e.message().find("broken.sdf is not well-formed XML"), std::string::npos) << e.message();
  }
  EXPECT_THROW(parse_xml("", "empty.sdf"), ExportError);
}

// The tree and its walks recurse per level: nesting is bounded at the parse.
TEST(XmlTree, NestingIsBoundedAtTheParse) {
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
  };
  // Exactly the limit must parse, and the writer must cope with that depth too.
  XmlElement deepest = parse_xml(nested(kMaxXmlDepth), "ok.urdf");
  EXPECT_FALSE(xml_document_text(deepest).empty());
  // One level too many tests the boundary; 40000 shows that very deep input also ends in an
  // ordinary error.
  for (const int depth : {kMaxXmlDepth + 1, 40000}) {
    try {
      parse_xml(nested(depth), "deep.urdf");
      FAIL() << depth;
    } catch (const ExportError& e) {
      // The limit is spelled out here, so changing kMaxXmlDepth means changing this text.
      EXPECT_EQ(e.message(), "deep.urdf nests elements deeper than 1000 levels (at <a>)");
    }
  }
}

}  // namespace
}  // namespace kinemora::formats
