// Every escaper's output is read back by the program that consumes it
// (CPython, PyYAML, pugixml, sh and Python's shlex, cmake -P) and must give
// the original bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

namespace fs = std::filesystem;
using testing::run_command;

const std::string kPython = "/usr/bin/python3";

// Hostile texts every escaper must carry through unchanged.
std::vector<std::string> hostile_texts() {
  // Whole units are appended until 10000 bytes are reached, so the text never ends inside a
  // multi-byte character.
  std::string mixed;
  while (mixed.size() < 10000) mixed += "a'\"\\\n$(x)`;#<&>]]>\t\xC3\xA9\xF0\x9F\xA4\x96 ";
  // Besides quoting hazards, the list holds texts that YAML would load as something other than a
  // string when unquoted, such as null, ~, true, 1.5 and [1, 2]. The texts must stay distinct,
  // because the YAML test also uses them as mapping keys.
  return {
      "plain",
      "",
      " lead and trail ",
      "it's",
      "say \"hi\"",
      "back\\slash\\",
      "line1\nline2\n",
      "cr\rcrlf\r\n",
      "tab\there",
      "$(touch pwned)",
      "`touch pwned`",
      "${HOME} $ENV{HOME} @HOME@",
      "$<CONFIG>",
      "../../etc/passwd",
      "a;b;c",
      "# not a comment",
      "--help",
      "-rf",
      "null",
      "~",
      "true",
      "yes",
      "1.5",
      "0x10",
      "{a: b}",
      "[1, 2]",
      "*alias &anchor !tag %directive",
      "- item",
      "key: value",
      "<tag attr='x'>&amp;</tag> ]]>",
      "gr\xC3\xBCn \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\xA4\x96",
      "ls\xE2\x80\xA8ps\xE2\x80\xA9nel\xC2\x85 bom\xEF\xBB\xBF",
      "del\x7f c1\xC2\x9B",
      std::string(10000, 'x'),
      mixed,
  };
}

// C0 controls XML cannot hold; the Unicode escapers carry them.
std::vector<std::string> control_texts() {
  // The explicit length 7 keeps the part after the NUL: three letters, the NUL, three letters.
  return {std::string("nul\0end", 7), "esc\x1b[31mred", "bell\x07 vt\x0b ff\x0c", std::string(1, '\x01')};
}

// Bytes are compared as hex so that control characters and line ends survive the trip through a
// program's output. The loop variable is unsigned: byte 0xC3 gives digits 12 and 3, so "c3", while
// a negative char would index before the table.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An empty text still gives its own empty line, which matches what print and echo write for it, so
// the lines stay aligned with the texts.
std::string hex_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += hex(t) + "\n";
  return out;
}

// The first list is taken by value, so it can be extended without touching the caller's.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes `content` to a file, runs `script` on it with python3 and returns
// what it prints: the script loads the file into `values` (a list of str),
// and each value is then printed as the hex of its UTF-8 bytes.
std::string python_values_hex(const std::string& content, const std::string& script) {
  // The folder lives until the function returns, which covers the whole run of the script that
  // reads the file.
  testing::TempDir dir;
  const fs::path file = dir.write("values", content);
  const auto r = run_command(
      {kPython, "-c", script + "for v in values: print(v.encode('utf-8').hex())\n", file.string()});
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning a string cannot do.
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

TEST(Escape, PythonLiteralsCompileAndEvaluateToTheOriginal) {
  const auto texts = concat(hostile_texts(), control_texts());
  std::string source = "# generated\nVALUES = [\n";
  for (const auto& t : texts) {
    const std::string literal = python_string_literal(t);
    // With printable ASCII only, no raw line end or non-ASCII byte reaches the source, so neither
    // newline translation nor the file's encoding can change a value.
    EXPECT_TRUE(std::all_of(literal.begin(), literal.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; }));
    source += "    " + literal + ",\n";
  }
  source += "]\n";
  // The file is checked three ways: it compiles, running it defines VALUES, and literal_eval gives
  // the same list without running code. The split takes the first equals sign, the one after
  // VALUES, so equals signs inside the texts do no harm. The script must end in a newline because
  // the printing loop is appended to it.
  const std::string script =
      "import ast, py_compile, sys\n"
      "py_compile.compile(sys.argv[1], doraise=True)\n"
      "src = open(sys.argv[1], encoding='utf-8').read()\n"
      "ns = {}\n"
      "exec(src, ns)\n"
      "values = ns['VALUES']\n"
      "assert ast.literal_eval(src.split('=', 1)[1]) == values\n";
  EXPECT_EQ(python_values_hex(source, script), hex_lines(texts));
}

TEST(Escape, YamlScalarsLoadAsTheOriginalStrings) {
  const auto texts = concat(hostile_texts(), control_texts());
  std::string doc = "values:\n";
  for (const auto& t : texts) doc += "  - " + yaml_quote(t) + "\n";
  doc += "keys:\n";
  // Each text is also used as a key with its index as the value, so the script can check both the
  // keys and their order.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Longer keys than YAML's implicit-key limit are written as explicit keys.
    const std::string key = yaml_quote(texts[i]);
    // The limit is measured on the quoted key, as it stands in the document. The 10000-character
    // texts take the explicit form, a question mark line followed by a colon line.
    doc += key.size() <= 1024 ? "  " + key + ": " : "  ? " + key + "\n  : ";
    doc += std::to_string(i) + "\n";
  }
  // The type check catches a text such as true or 1.5 that came back as a boolean or a number,
  // which the hex comparison alone would only report as a failed script.
  const std::string script =
      "import sys, yaml\n"
      "d = yaml.safe_load(open(sys.argv[1], 'rb'))\n"
      "values = d['values']\n"
      "assert all(type(v) is str for v in values)\n"
      "assert list(d['keys']) == values\n"
      "assert list(d['keys'].values()) == list(range(len(values)))\n";
  EXPECT_EQ(python_values_hex(doc, script), hex_lines(texts));
}

TEST(Escape, XmlTextAndAttributesParseBackWithPugixml) {
  const auto texts = hostile_texts();
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
  for (const auto& t : texts) {
    // The same escaped value goes between double and single quotes, so both quote characters must
    // be escaped. Tabs and line ends need care too, since an XML parser turns raw ones in an
    // attribute into spaces.
    doc += "<e a=\"" + xml_escape_attribute(t) + "\" b='" + xml_escape_attribute(t) + "'>" + xml_escape_text(t) +
           "</e>\n";
  }
  doc += "</root>\n";
  pugi::xml_document parsed;
  const pugi::xml_parse_result ok = parsed.load_buffer(doc.data(), doc.size());
  ASSERT_TRUE(ok) << ok.description();
  std::size_t i = 0;
  for (const pugi::xml_node e : parsed.child("root").children("e")) {
    // Stops before an extra element would index past the texts; the count after the loop catches
    // missing ones.
    ASSERT_LT(i, texts.size());
    EXPECT_EQ(hex(e.attribute("a").value()), hex(texts[i])) << i;
    EXPECT_EQ(hex(e.attribute("b").value()), hex(texts[i])) << i;
    EXPECT_EQ(hex(e.child_value()), hex(texts[i])) << i;
    ++i;
  }
  EXPECT_EQ(i, texts.size());
}

TEST(Escape, XmlRefusesWhatXmlCannotHold) {
  // The two added texts fail for different reasons: \xFF is not UTF-8 at all, while \xEF\xBF\xBE
  // is well-formed UTF-8 for U+FFFE, a character XML excludes.
  for (const auto& t : concat(control_texts(), {"bad\xFF", "\xEF\xBF\xBE"})) {
    EXPECT_THROW(xml_escape_text(t), UnrepresentableTextError) << hex(t);
    EXPECT_THROW(xml_escape_attribute(t), UnrepresentableTextError) << hex(t);
  }
  EXPECT_THROW(yaml_quote("bad\xFF"), UnrepresentableTextError);
  // \xC0\x80 is an overlong encoding of NUL, which UTF-8 forbids.
  EXPECT_THROW(python_string_literal("bad\xC0\x80"), UnrepresentableTextError);
}

TEST(Escape, ShellWordsReadBackThroughShAndShlex) {
  testing::TempDir dir;
  // Shell words are plain bytes, so an invalid UTF-8 byte must pass here, unlike in the YAML, XML
  // and Python escapers.
  const auto texts = concat(hostile_texts(), {"esc\x1b[31m", "raw\xFF" "byte"});
  std::string words;
  // The words follow "set --", whose two dashes end the options; without them --help and -rf would
  // be taken as options of set.
  for (const auto& t : texts) words += " " + shell_quote(t);
  // The words go through the shell's own parser; each argument then prints as hex.
  const std::string script = "set --" + words +
                             "\nfor a in \"$@\"; do printf '%s' \"$a\" | od -An -v -tx1 | tr -d ' \\n'; echo; done\n";
  // In the script, od needs -v, or the long run of equal bytes would be shortened to a star. The
  // final echo ends each argument's line, also for the empty one.
  const fs::path file = dir.write("words.sh", script);
  const auto sh = run_command({"/bin/sh", file.string()});
  ASSERT_EQ(sh.exit_code, 0);
  EXPECT_EQ(sh.out, hex_lines(texts));
  // Had the shell run one of the touch commands in the texts, this file would be left in the
  // working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // Python's shlex agrees word for word on the UTF-8 ones, and quote() makes the same text.
  const auto utf8_texts = hostile_texts();
  std::string quoted;
  for (const auto& t : utf8_texts) quoted += shell_quote(t) + "\n";
  // One word per line works because shlex treats an unquoted line end as a separator, while line
  // ends inside quotes stay in the word.
  const fs::path list = dir.write("words.txt", quoted);
  const std::string py =
      "import shlex, sys\n"
      "words = shlex.split(open(sys.argv[1], encoding='utf-8', newline='').read())\n"
      "for w in words: print(w.encode('utf-8').hex(), shlex.quote(w).encode('utf-8').hex())\n";
  // The reader opens the file with newline='' so that Python leaves the carriage returns in the
  // texts alone.
  const auto r = run_command({kPython, "-c", py, list.string()});
  ASSERT_EQ(r.exit_code, 0);
  std::string want;
  for (const auto& t : utf8_texts) want += hex(t) + " " + hex(shell_quote(t)) + "\n";
  EXPECT_EQ(r.out, want);

  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("a/b-c_d.stl"), "a/b-c_d.stl");
  // A single quote cannot stand inside single quotes, so the word closes them, adds the quote in
  // double quotes and opens them again.
  EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
  // Program arguments end at a NUL, so no quoting could carry one.
  EXPECT_THROW(shell_quote(std::string("a\0b", 3)), UnrepresentableTextError);
}

TEST(Escape, CmakeArgumentsWriteBackTheOriginal) {
  testing::TempDir dir;
  const auto texts = concat(hostile_texts(), {"esc\x1b[31m", "bell\x07 vt\x0b ff\x0c", "\x01", "raw\xFF" "byte"});
  std::string script = "cmake_minimum_required(VERSION 3.16)\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each text gets its own file, v0, v1 and so on, so the bytes are read back without any
    // separator. The path is quoted by the same function.
    const fs::path out = dir / ("v" + std::to_string(i));
    script += "file(WRITE " + cmake_quote(out.string()) + " " + cmake_quote(texts[i]) + ")\n";
  }
  const fs::path file = dir.write("write.cmake", script);
  const auto r = run_command({"/usr/bin/cmake", "-P", file.string()});
  // A fatal check, since after a failed run the files read below may not exist.
  ASSERT_EQ(r.exit_code, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(hex(read_text_file(dir / ("v" + std::to_string(i)))), hex(texts[i])) << i;
  }
  EXPECT_THROW(cmake_quote(std::string("a\0b", 3)), UnrepresentableTextError);
}

}  // namespace
}  // namespace kinemora
