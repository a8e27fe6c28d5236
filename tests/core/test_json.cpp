/*
 * Covers the JSON layer from both ends: writing in several styles, reading with or without the
 * non-finite tokens, and files on disk. The plain reader and the writer turn NaN and the
 * infinities into null, while the non-finite reader keeps them as numbers. The writer that emits
 * pieces is held to the exact text of dump_json, so the two have to change together.
 */
#include "kinemora/json.hpp"
#include "kinemora/json_pieces.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/json_non_finite.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

TEST(JsonLayer, WritesValidJsonInEachStyle) {
  Json doc = Json::object();
  doc["b"] = std::numeric_limits<double>::quiet_NaN();
  doc["a"] = {{"z", 1}, {"y", std::numeric_limits<double>::infinity()}};
  doc["name"] = "gelenk \xc3\xa4";

  // The compact form keeps the order of insertion, b before a; only the sorted style reorders, and
  // it does so at each level shown.
  EXPECT_EQ(dump_json(doc, JsonStyle::Compact),
            "{\"b\":null,\"a\":{\"z\":1,\"y\":null},\"name\":\"gelenk \xc3\xa4\"}");
  EXPECT_EQ(dump_json(doc, JsonStyle::Indent1Sorted),
            "{\n \"a\": {\n  \"y\": null,\n  \"z\": 1\n },\n \"b\": null,\n \"name\": \"gelenk "
            "\xc3\xa4\"\n}");
  // With no style given, the writer indents by two spaces.
  EXPECT_EQ(dump_json(Json{{"k", 1}}), "{\n  \"k\": 1\n}");
}

TEST(JsonLayer, ReadsNonFiniteTokensAsNullButLeavesStrings) {
  const Json v = parse_json(R"({"a": NaN, "b": [Infinity, -Infinity], "s": "NaN Infinity"})");
  EXPECT_TRUE(v["a"].is_null());
  EXPECT_TRUE(v["b"][0].is_null() && v["b"][1].is_null());
  EXPECT_EQ(v["s"], "NaN Infinity");
  EXPECT_THROW(parse_json("{\"a\": "), JsonParseError);
}

TEST(JsonLayer, NonFiniteReaderKeepsTheNumbersTheTokensStandFor) {
  // The string holds an escaped quote followed by token words, so a scan for tokens that lost
  // track of the escape would leave the string too early. Real nulls stand beside tokens to show
  // that the two are told apart.
  const Json v = parse_json_non_finite(
      R"({"a": NaN, "n": null, "b": [Infinity, null, -Infinity], "s": "NaN \" null Infinity", "t": [null, NaN]})");
  EXPECT_TRUE(v["a"].is_number_float() && std::isnan(v["a"].get<double>()));
  EXPECT_TRUE(v["n"].is_null());
  EXPECT_EQ(v["b"][0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(v["b"][1].is_null());
  EXPECT_EQ(v["b"][2].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["s"], "NaN \" null Infinity");
  EXPECT_TRUE(v["t"][0].is_null() && std::isnan(v["t"][1].get<double>()));
  EXPECT_EQ(parse_json_non_finite(R"({"k": [1, 2.5, "x"]})"), parse_json(R"({"k": [1, 2.5, "x"]})"));
  // In turn: a cut-off document, a token with a letter stuck to it, a number too large for a
  // double, empty input, and text after the end of the value.
  for (const char* bad : {"{\"a\": ", "{\"a\": NaNx}", "[1e400]", "", "{\"a\": 1} 2"})
    EXPECT_THROW(parse_json_non_finite(bad), JsonParseError) << bad;
  // The brackets balance, so only the depth of 600 can be the reason for refusing it.
  EXPECT_THROW(parse_json_non_finite(std::string(600, '[') + std::string(600, ']')), JsonParseError);
}

TEST(JsonLayer, FileRoundTripIsAtomicAndNamesTheFileOnError) {
  testing::TempDir dir;
  const auto path = dir / "doc.json";
  write_json_file(path, Json{{"x", 1.5}});
  EXPECT_EQ(read_json_file(path)["x"], 1.5);
  // The file ends with a line end, which dump_json itself does not add.
  EXPECT_EQ(read_text_file(path).back(), '\n');
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "doc.json");  // no temporary left behind
  }
  dir.write("bad.json", "{oops");
  try {
    read_json_file(dir / "bad.json");
    FAIL();
  } catch (const JsonParseError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
  }
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_THROW(write_json_file(dir / "missing" / "x.json", Json{}), std::runtime_error);
}

TEST(JsonLayer, AsciiModeEscapesEverythingOutsidePrintableAscii) {
  // The surrogate pair for U+1F600: less 0x10000 leaves 0xF600, whose upper ten bits 0x3D give
  // d83d and whose lower ten bits 0x200 give de00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Träger", R"("Tr\u00e4ger")"},
      {"a\x7f" "b", R"("a\u007fb")"},                      // DEL too, unlike the raw writer
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},           // above U+FFFF: a surrogate pair
      {"x\xFF", R"("x\ufffd")"},                           // invalid UTF-8 is replaced, not thrown
      {"tab\tq\"", R"("tab\tq\"")"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(dump_json(Json(in), JsonStyle::Compact, true), want) << in;
    // Keys go through the same escaping as values.
    EXPECT_EQ(dump_json(Json::object({{in, 1}}), JsonStyle::Compact, true), "{" + want + ":1}") << in;
  }
  EXPECT_EQ(dump_json(Json("a\x7f" "é"), JsonStyle::Compact), "\"a\x7f" "é\"");  // UTF-8 mode leaves both
}

// Written in pieces, a document reads byte for byte as dump_json gives it in
// every style and both modes: non-finite numbers, DEL, invalid UTF-8 and
// characters past ASCII, in a document long enough to span many pieces.
TEST(JsonLayer, PiecesJoinToTheWholeText) {
  // The keys are inserted out of alphabetical order, so the sorted style has to differ from the
  // others.
  Json doc = Json::object();
  doc["zeta"] = std::numeric_limits<double>::quiet_NaN();
  doc["alpha"] = {{"z", 1}, {"y", -std::numeric_limits<double>::infinity()}, {"x\x7f", "Tr\xc3\xa4ger\xFF"}};
  Json rows = Json::array();
  for (int k = 0; k < 6000; ++k)
    rows.push_back({{"joint", "j" + std::to_string(k)}, {"note", std::string(static_cast<std::size_t>(k % 7), '\x7f') + "\xc3\xa4"},
                    {"at", k * 0.125}});
  doc["rows"] = rows;
  for (const JsonStyle style : {JsonStyle::Indent2, JsonStyle::Indent1Sorted, JsonStyle::Indent1, JsonStyle::Compact})
    for (const bool ascii : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(style)) + (ascii ? " ascii" : " utf-8"));
      std::string joined;
      std::size_t pieces = 0;
      // Each piece is copied into the joined text inside the callback, so the test does not rely
      // on the view afterwards.
      dump_json_in_pieces(doc, [&](std::string_view piece) {
        EXPECT_FALSE(piece.empty());
        joined += piece;
        ++pieces;
      }, style, ascii);
      EXPECT_EQ(joined, dump_json(doc, style, ascii));
      // With a single piece, the comparison above would say nothing about the joins.
      EXPECT_GT(pieces, 1u);
    }
}

// One truth rule for every reader of loose JSON: the empty and zero values
// are false, whatever their type.
TEST(JsonLayer, TruthOfAValue) {
  // Only emptiness or zero counts, not content: a string of one space, the string "0" and a list
  // holding 0 are all true.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"null", false}, {"false", false}, {"0", false},  {"0.0", false}, {"-0.0", false}, {"\"\"", false},
      {"[]", false},   {"{}", false},    {"true", true}, {"1", true},    {"-2.5", true},  {"\" \"", true},
      {"\"0\"", true}, {"[0]", true},   {"{\"a\": null}", true}};
  for (const auto& [text, truth] : cases) EXPECT_EQ(json_truthy(parse_json(text)), truth) << text;
  // NaN is built directly because parse_json would turn the token into null, which is false.
  EXPECT_TRUE(json_truthy(Json(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace kinemora
