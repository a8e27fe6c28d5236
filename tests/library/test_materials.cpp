/*
 * Checks how a material name becomes a density and how densities reach assembly parts, using small
 * JSON files written for each case. A table or catalog is passed as a path or found through an
 * environment variable. Tables found through the variable stay cached for the process, so the
 * fixture resets caches and variables around each test. Broken material tables throw, while broken
 * density catalogs load as empty.
 */
#include "kinemora/library/materials.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "kinemora/library/material_match.hpp"

namespace kinemora::library {
namespace {

namespace fs = std::filesystem;

class MaterialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs from sharing, and later deleting, the same
    // directory.
    dir_ = fs::temp_directory_path() / ("kinemora_materials_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    clear_material_cache();
    clear_density_catalog_cache();
  }
  void TearDown() override {
    ::unsetenv(kMaterialsEnv);
    ::unsetenv(kDensityCatalogEnv);
    // Without this, a table loaded from the directory about to be removed could answer a later
    // test.
    clear_material_cache();
    clear_density_catalog_cache();
    fs::remove_all(dir_);
  }
  fs::path write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Writing an existing name replaces its contents.
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(MaterialsTest, LookupRules) {
  auto table = write("m.json", R"({"materials": {"steel": 7850, "Stainless_Steel": "8000.5", "carbon fiber": 1600}})");
  // Matching ignores case, treats spaces and hyphens in the name as underscores, and accepts
  // overlap either way: "stain" lies inside stainless_steel, and "steel beam" contains steel.
  // "Stainless Steel" must get 8000.5, not the 7850 of the shorter key.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"Stainless Steel", 8000.5}, {"stainless-steel", 8000.5}, {"steel beam", 7850.0}, {"stain", 8000.5},
      {"carbon", 1600.0},          {"carbon fiber", std::nullopt /* key carbon_fiber overlaps no name */},
      {"   ", std::nullopt},       {"wood", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(material_density(name, table), want) << name;
  // A blank name reads no file, even a missing one.
  EXPECT_EQ(material_density("", dir_ / "missing.json"), std::nullopt);
}

TEST_F(MaterialsTest, LoadErrorsAreLoudAndNotCached) {
  EXPECT_THROW(material_density("steel", dir_ / "missing.json"), MaterialTableError);
  auto bad = write("bad.json", R"({"materials": {"steel": "heavy"}})");
  EXPECT_THROW(material_density("steel", bad), MaterialTableError);
  // Reuses the path that just failed, so a remembered failure would show up here.
  write("bad.json", R"({"materials": {"steel": 7000}})");
  EXPECT_EQ(material_density("steel", bad), 7000.0);  // the failure was not cached
  EXPECT_THROW(material_density("steel", write("arr.json", "[1]")), MaterialTableError);
  // An object without "materials" counts as an empty table, whereas a top-level array is an error.
  EXPECT_EQ(material_density("steel", write("none.json", R"({"other": 1})")), std::nullopt);
  ::setenv(kMaterialsEnv, "", 1);
  // An empty variable is an error here, unlike the catalog variable, where it counts as unset.
  EXPECT_THROW(material_density("steel"), MaterialTableError);
}

TEST_F(MaterialsTest, DefaultTableIsResolvedOnceThenCached) {
  ::setenv(kMaterialsEnv, write("a.json", R"({"materials": {"steel": 1}})").c_str(), 1);
  EXPECT_EQ(material_density("steel"), 1.0);
  ::setenv(kMaterialsEnv, write("b.json", R"({"materials": {"steel": 2}})").c_str(), 1);
  // Still 1 although the variable now names b.json: the first default table is kept until the
  // cache is cleared.
  EXPECT_EQ(material_density("steel"), 1.0);
}

TEST_F(MaterialsTest, PackagedTableHasTheCommonMaterials) {
  EXPECT_TRUE(material_density("pla").has_value());
  EXPECT_TRUE(material_density("steel").has_value());
}

TEST_F(MaterialsTest, ApplyMaterialFillsOnlyGaps) {
  auto table = write("m.json", R"({"materials": {"pla": 1240}})");
  std::vector<AssemblyPart> parts(3);
  // An explicit zero density is a value, not a gap, and a known mass also blocks filling, so only
  // the third part changes.
  parts[0].mesh.density = 0.0;
  parts[1].mesh.mass = 2.0;
  EXPECT_EQ(apply_material(parts, "PLA", table), 1);
  EXPECT_EQ(parts[0].mesh.density, 0.0);
  EXPECT_FALSE(parts[1].mesh.density);
  EXPECT_EQ(parts[2].mesh.density, 1240.0);
  EXPECT_EQ(apply_material(parts, "unobtainium", table), 0);
  std::vector<AssemblyPart> none;
  EXPECT_EQ(apply_material(none, "pla", table), 0);
}

TEST_F(MaterialsTest, DensityCatalogFirstMatchWins) {
  ::setenv(kMaterialsEnv, write("m.json", R"({"materials": {"steel": 7850, "aluminium": 2700}})").c_str(), 1);
  // "Base_Alu_01" contains both "BASE" and "base_alu", so entry order decides: steel's 7850, not
  // aluminium's 2700. The last entry has no patterns, yet the catalog still loads.
  auto cat = write("c.json", R"({"entries": [{"material": "Steel", "name_patterns": ["BASE"]},
                                             {"material": "aluminium", "name_patterns": ["base_alu"]},
                                             {"material": "unobtainium", "name_patterns": ["tire"]},
                                             {"material": "aluminium"}]})");
  std::vector<AssemblyPart> parts(4);
  parts[0].mesh.name = "Base_Alu_01";
  parts[1].mesh.name = "Tire_Front_L";  // named material missing from the table
  parts[2].mesh.name = "base_plate";
  parts[2].mesh.mass = 1.0;
  parts[3].mesh.name = "";
  EXPECT_EQ(apply_material_density(parts, cat), 1);
  EXPECT_EQ(parts[0].mesh.density, 7850.0);
  EXPECT_FALSE(parts[1].mesh.density);
  EXPECT_FALSE(parts[2].mesh.density);

  // An empty pattern is contained in any name, even an empty one.
  const std::vector<DensityEntry> empty_pattern = {{"steel", {""}}};
  EXPECT_EQ(identify_material("", &empty_pattern), 7850.0);
  const std::vector<DensityEntry> empty;
  EXPECT_EQ(identify_material("base", &empty), std::nullopt);
}

TEST_F(MaterialsTest, BrokenCatalogIsEmpty) {
  EXPECT_TRUE(load_density_catalog(write("c.json", R"({"entries": [{"name_patterns": ["a"]}]})")).empty());
  EXPECT_TRUE(load_density_catalog(write("d.json", R"({"entries": [{"material": "x", "name_patterns": [1]}]})")).empty());
  EXPECT_TRUE(load_density_catalog(write("e.json", "not json")).empty());
  EXPECT_TRUE(load_density_catalog(dir_ / "missing.json").empty());
  std::vector<AssemblyPart> parts(1);
  // Reads the c.json written at the start of this test.
  EXPECT_EQ(apply_material_density(parts, dir_ / "c.json"), 0);
  // An empty variable counts as unset: the packaged catalog is used.
  ::setenv(kDensityCatalogEnv, "", 1);
  EXPECT_EQ(density_catalog_path().filename(), "density_catalog.json");
  EXPECT_FALSE(load_density_catalog().empty());
}

}  // namespace
}  // namespace kinemora::library
