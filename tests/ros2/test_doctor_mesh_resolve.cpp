// The doctor's mesh resolver on a generated package tree: scheme stripping,
// search order, the by-name search and the fences around the search roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kinemora/ros2/doctor/mesh_resolve.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::doctor {
namespace {

namespace fs = std::filesystem;

class MeshResolverTest : public ::testing::Test {
 protected:
  kinemora::testing::TempDir tmp;
  fs::path pkg = tmp.path() / "my_pkg";
  fs::path urdf_dir = pkg / "urdf";
  fs::path extra = tmp.path() / "extra";

  void SetUp() override {
    tmp.write("my_pkg/urdf/robot.urdf", "<robot/>");
    tmp.write("my_pkg/urdf/near.stl", "in urdf dir");
    tmp.write("my_pkg/meshes/base.stl", "base");
    tmp.write("my_pkg/meshes/arm/link.dae", "link");
    tmp.write("my_pkg/a/b/c/deep.stl", "deep");
    tmp.write("extra/near.stl", "in extra");
    tmp.write("extra/only_extra.stl", "x");
    tmp.write("extra/star.stl", "x");
    tmp.write("outside/secret.stl", "not under any root");
    fs::create_directories(pkg / "meshes" / "folder.stl");
  }

  std::optional<fs::path> resolve(std::optional<std::string_view> uri, bool with_extra = true) const {
    return MeshResolver(urdf_dir,
                        with_extra ? std::vector<fs::path>{tmp.path() / "missing", extra} : std::vector<fs::path>{})
        .resolve(uri);
  }
};

TEST_F(MeshResolverTest, SearchRootsInOrder) {
  EXPECT_EQ(MeshResolver(urdf_dir, {extra}).search_roots(), (std::vector<fs::path>{urdf_dir, pkg, extra}));
  EXPECT_EQ(MeshResolver(fs::path(".")).search_roots(), (std::vector<fs::path>{".", "."}));
  EXPECT_EQ(MeshResolver(fs::path("urdf")).search_roots(), (std::vector<fs::path>{"urdf", "."}));
  EXPECT_EQ(MeshResolver(std::nullopt, {extra}).search_roots(), (std::vector<fs::path>{extra}));
}

TEST_F(MeshResolverTest, Resolves) {
  const std::string abs_base = (pkg / "meshes" / "base.stl").string();
  struct Case {
    std::optional<std::string> uri;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"package://", std::nullopt},
      {"model://", std::nullopt},
      {"package://my_pkg/meshes/base.stl", pkg / "meshes/base.stl"},  // through the parent
      {"  package://my_pkg/meshes/base.stl\n", pkg / "meshes/base.stl"},
      {"model://arm/meshes/arm/link.dae", pkg / "meshes/arm/link.dae"},
      {"package://base.stl", pkg / "meshes/base.stl"},          // by name
      {abs_base, fs::path(abs_base)},                           // absolute, inside the package
      {"near.stl", urdf_dir / "near.stl"},                      // urdf folder before extra
      {"meshes/only_extra.stl", extra / "only_extra.stl"},      // by name in extra
      {"file://" + abs_base, pkg / "meshes/base.stl"},          // no file scheme: by name
      {"../meshes/base.stl", urdf_dir / "../meshes/base.stl"},  // stays inside the package
      {"deep.stl", pkg / "a/b/c/deep.stl"},
      {"*.stl", std::nullopt},                                       // names are literal
      {"meshes/folder.stl", std::nullopt},                           // folders are no answer
      {(tmp.path() / "outside/secret.stl").string(), std::nullopt},  // absolute, outside every root
      {"../../outside/secret.stl", std::nullopt},                    // climbing out of the roots
      {"package://my_pkg/../../outside/secret.stl", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri.value_or("<none>"));
    EXPECT_EQ(resolve(c.uri), c.expected);
  }
  // A missing absolute file falls through to the search by its name.
  const std::string moved = (tmp.path() / "elsewhere" / "base.stl").string();
  EXPECT_EQ(resolve(moved), pkg / "meshes/base.stl");
}

TEST_F(MeshResolverTest, ByNameSearchIsBoundedAndSizeCapped) {
  fs::path deep = pkg;
  for (int i = 0; i <= MeshResolver::kMaxSearchDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  tmp.write((deep.lexically_relative(tmp.path()) / "too_deep.stl").string(), "x");
  tmp.write((deep.parent_path().lexically_relative(tmp.path()) / "just_deep.stl").string(), "x");
  // One level less is still found from the package root.
  EXPECT_EQ(resolve("just_deep.stl", false), deep.parent_path() / "just_deep.stl");
  EXPECT_EQ(resolve("too_deep.stl", false), std::nullopt);

  const fs::path huge = pkg / "meshes" / "huge.stl";
  tmp.write("my_pkg/meshes/huge.stl", "");
  fs::resize_file(huge, MeshResolver::kMaxMeshFileBytes + 1);  // sparse
  EXPECT_EQ(resolve("package://my_pkg/meshes/huge.stl"), std::nullopt);
  EXPECT_EQ(resolve("huge.stl"), std::nullopt);
}

TEST_F(MeshResolverTest, FileNamesResolveAfterTheFirstWalkOnlyDirectly) {
  // The by-name index of a root is made once per resolver.
  const MeshResolver resolver(urdf_dir);
  EXPECT_EQ(resolver.resolve("late.stl"), std::nullopt);
  tmp.write("my_pkg/meshes/late.stl", "x");
  EXPECT_EQ(resolver.resolve("late.stl"), std::nullopt);
  EXPECT_EQ(resolver.resolve("package://my_pkg/meshes/late.stl"), pkg / "meshes/late.stl");
  EXPECT_EQ(MeshResolver(urdf_dir).resolve("late.stl"), pkg / "meshes/late.stl");
}

}  // namespace
}  // namespace kinemora::ros2::doctor
