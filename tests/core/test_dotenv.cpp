/*
 * Checks two layers of .env handling: parsing text into an ordered list of key and value pairs,
 * and loading a found file into the process environment. The parser cases are a plain table. The
 * loading tests write a file into a temporary folder, make that folder or its child the working
 * directory, call load_dotenv and look at std::getenv. Loading has memory, since a second plain
 * call reads nothing, so the fixture resets it around each test.
 */
#include "kinemora/dotenv.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "kinemora/text.hpp"
#include "support/temp_dir.hpp"

namespace kinemora {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The decoded result is dereferenced without a check, so each text in the table has to be valid
// UTF-8.
Entries parse(const std::string& text) { return parse_dotenv(*decode_utf8(text)); }

TEST(Dotenv, LineRules) {
  // A repeated key keeps its first place and takes its last value: K=1, L=2, K=3 gives K=3, then
  // L=2. Quotes come off only as a matching pair, and the export prefix only before a space, not a
  // tab. Literals are split after \x0b and \xa8 because the D or E that follows would otherwise be
  // read as another hex digit.
  const std::vector<std::pair<std::string, Entries>> cases = {
      {"A=b=c", {{"A", "b=c"}}},
      {"=x\n  K  =  v  ", {{"K", "v"}}},
      {"Q='a b'", {{"Q", "a b"}}},
      {"Q=\"a b\"", {{"Q", "a b"}}},
      {"Q='a\"", {{"Q", "'a\""}}},
      {"Q='", {{"Q", "'"}}},
      {"Q=''", {{"Q", ""}}},
      {"Q=' x '", {{"Q", " x "}}},
      {"V=a # not a comment", {{"V", "a # not a comment"}}},
      {"  # comment\n#X=1", {}},
      {"export A=1\nEXPORT B=2\nExport C=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"exportD=4", {{"exportD", "4"}}},
      {"export\tE=5", {{"export\tE", "5"}}},
      {"E=", {{"E", ""}}},
      {"no equals sign", {}},
      {"K=1\nL=2\nK=3", {{"K", "3"}, {"L", "2"}}},
      {"A=$HOME ${X}", {{"A", "$HOME ${X}"}}},
      {"A=1\rB=2\r\nC=3\x0b" "D=4\xe2\x80\xa8" "E=5", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text), expected) << text;
}

// The reset in SetUp gives a test its own first load whatever ran before it; the one in TearDown
// keeps that load from leaking into later tests.
class DotenvLoad : public ::testing::Test {
 protected:
  void SetUp() override { reset_dotenv_for_tests(); }
  void TearDown() override { reset_dotenv_for_tests(); }
  testing::TempDir dir;
};

TEST_F(DotenvLoad, FindsNearestFileAndSkipsDirectoriesNamedDotenv) {
  dir.write(".env", "KINEMORA_T_FIND=parent\n");
  // This folder sits nearer than the parent's file, so a search that only asked whether the name
  // exists would stop here.
  std::filesystem::create_directories(dir / "child" / ".env");
  EXPECT_EQ(find_dotenv(dir / "child"), std::filesystem::canonical(dir / ".env"));
  testing::ScopedEnv unset("KINEMORA_T_FIND", std::nullopt);
  testing::ScopedCwd cwd(dir / "child");
  load_dotenv();
  EXPECT_STREQ(std::getenv("KINEMORA_T_FIND"), "parent");
}

TEST_F(DotenvLoad, NeverOverridesUnlessAskedAndLoadsOnce) {
  dir.write(".env", "KINEMORA_T_SET=file\nKINEMORA_T_EMPTY=file\nKINEMORA_T_NEW=file\n");
  testing::ScopedEnv set("KINEMORA_T_SET", "shell");
  // A variable set to the empty string still counts as set, so the file must not fill it in.
  testing::ScopedEnv empty("KINEMORA_T_EMPTY", "");
  testing::ScopedEnv fresh("KINEMORA_T_NEW", std::nullopt);
  testing::ScopedCwd cwd(dir.path());
  load_dotenv();
  EXPECT_STREQ(std::getenv("KINEMORA_T_SET"), "shell");
  EXPECT_STREQ(std::getenv("KINEMORA_T_EMPTY"), "");
  EXPECT_STREQ(std::getenv("KINEMORA_T_NEW"), "file");

  dir.write(".env", "KINEMORA_T_NEW=second\n");
  load_dotenv();  // already loaded: nothing is read
  EXPECT_STREQ(std::getenv("KINEMORA_T_NEW"), "file");
  // Override does two things here: it reads the file again despite the earlier load, and it
  // replaces a value that is already set.
  load_dotenv(/*override=*/true);
  EXPECT_STREQ(std::getenv("KINEMORA_T_NEW"), "second");
}

TEST_F(DotenvLoad, FirstLoadWithoutFileStillCounts) {
  testing::ScopedEnv fresh("KINEMORA_T_LATE", std::nullopt);
  testing::ScopedCwd cwd(dir.path());
  // A .env further up (say in the build's home) must not interfere: look
  // from a folder of our own that has none up to where we create one.
  if (find_dotenv()) GTEST_SKIP() << "a .env exists above the temporary folder";
  // Finds nothing, but uses up the one plain load, so the file written next is not picked up.
  load_dotenv();
  dir.write(".env", "KINEMORA_T_LATE=1\n");
  load_dotenv();
  EXPECT_EQ(std::getenv("KINEMORA_T_LATE"), nullptr);
}

TEST_F(DotenvLoad, InvalidUtf8SetsNothingAndNulIsAClearError) {
  testing::ScopedEnv a("KINEMORA_T_BAD", std::nullopt);
  testing::ScopedCwd cwd(dir.path());
  dir.write(".env", "KINEMORA_T_BAD=\xff\xfe\n");
  EXPECT_NO_THROW(load_dotenv());
  EXPECT_EQ(std::getenv("KINEMORA_T_BAD"), nullptr);

  // The length is given because a string built from the bare literal would end at the embedded
  // NUL.
  dir.write(".env", std::string("KINEMORA_T_BAD=ok\nKINEMORA_T_NUL=a\0b\n", 38));
  try {
    // Override forces a fresh read, whether or not the call above counted as the one load.
    load_dotenv(true);
    FAIL() << "a NUL byte was accepted";
  } catch (const DotenvError& e) {
    EXPECT_NE(std::string(e.what()).find("KINEMORA_T_NUL"), std::string::npos);
  }
  EXPECT_EQ(std::getenv("KINEMORA_T_BAD"), nullptr);  // nothing half-applied
}

}  // namespace
}  // namespace kinemora
