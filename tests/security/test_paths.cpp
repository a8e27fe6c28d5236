// safe_join: components joined under a base, refused when the resolved
// result leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/security/paths.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::security {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::optional<std::string>>;

std::string refusal(const fs::path& base, const Parts& parts) {
  try {
    safe_join(base, parts);
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

class SafeJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root.path() / "job1" / "a");
    fs::create_directories(root.path() / "job1" / "b");
    fs::create_directories(root.path() / "job10");
    fs::create_directories(root.path() / "outside");
    fs::create_directory_symlink(root.path() / "outside", base / "leak");
    fs::create_directory_symlink(base / "b", base / "alias");
  }
  testing::TempDir root;
  fs::path base = fs::canonical(root.path()) / "job1";
};

TEST_F(SafeJoin, JoinsInsideTheBase) {
  EXPECT_EQ(safe_join(base, {}), base);
  EXPECT_EQ(safe_join(base, {"a", "b"}), base / "a" / "b");
  EXPECT_EQ(safe_join(base, {"a/b"}), base / "a" / "b");
  EXPECT_EQ(safe_join(base, {"a/../b"}), base / "b");
  EXPECT_EQ(safe_join(base, {"", ".", std::nullopt, "a"}), base / "a");
  EXPECT_EQ(safe_join(base, {"new", "file.stl"}), base / "new" / "file.stl");
  // A link inside the base that stays inside gives its target.
  EXPECT_EQ(safe_join(base, {"alias", "mesh.stl"}), base / "b" / "mesh.stl");
  // A base that is itself a link: results under its target.
  fs::create_directory_symlink(base, root.path() / "current");
  EXPECT_EQ(safe_join(root.path() / "current", {"a"}), base / "a");
  // A base that does not exist yet.
  EXPECT_EQ(safe_join(base / "later", {"x"}), base / "later" / "x");
}

TEST_F(SafeJoin, RefusesEveryWayOut) {
  const std::string escapes = "path escapes the base directory";
  EXPECT_EQ(refusal(base, {".."}), escapes);
  EXPECT_EQ(refusal(base, {"a", "..", ".."}), escapes);
  EXPECT_EQ(refusal(base, {"../job10/x"}), escapes);  // a sibling whose name begins with the base's
  EXPECT_EQ(refusal(base, {"leak"}), escapes);
  EXPECT_EQ(refusal(base, {"leak", "secret.txt"}), escapes);
  EXPECT_EQ(refusal(base, {"/x"}), "absolute path component not allowed: '/x'");
  EXPECT_EQ(refusal(base, {"a", "/"}), "absolute path component not allowed: '/'");
  EXPECT_EQ(refusal(base, {(base / "a").string()}),
            "absolute path component not allowed: '" + (base / "a").string() + "'");
  EXPECT_EQ(refusal(base, {"/it's"}), "absolute path component not allowed: \"/it's\"");
}

}  // namespace
}  // namespace kinemora::security
