#pragma once
// A small benchmark catalog written under a test's folder, with the
// variables that point the catalog readers at it while the record lives:
// "two" (MIT, arm: two stacked boxes joined by a revolute joint about Z),
// "gone" (BSD, quadruped: its URDF is missing) and "closed" (GPL-3.0, arm,
// never offered). Learned models are off, so scores do not depend on them.
#include <string>

#include "support/temp_dir.hpp"

namespace kinemora::cli::testing {

inline const kinemora::testing::TempDir& write_bench_catalog(const kinemora::testing::TempDir& dir) {
  const auto box = [](double z) {
    return "<visual><origin xyz='0 0 " + std::to_string(z) + "'/><geometry><box size='0.1 0.1 0.1'/></geometry></visual>";
  };
  dir.write("shared/corpus/pkg/two.urdf",
            "<robot name='two'><link name='a'>" + box(0.05) + "</link><link name='b'>" + box(0.05) +
                "</link><joint name='j' type='revolute'><parent link='a'/><child link='b'/>"
                "<origin xyz='0 0 0.1'/><axis xyz='0 0 1'/><limit lower='-1' upper='1'/></joint></robot>");
  dir.write("repo/bench/catalog.json", R"({"robots": [
      {"name": "two", "tags": ["arm"], "license": "MIT", "kind": "urdf", "source": "corpus/pkg/two.urdf"},
      {"name": "gone", "tags": ["quadruped"], "license": "BSD", "kind": "urdf", "source": "corpus/pkg/gone.urdf"},
      {"name": "closed", "tags": ["arm"], "license": "GPL-3.0", "kind": "urdf", "source": "corpus/pkg/two.urdf"}]})");
  return dir;
}

struct BenchCatalog {
  explicit BenchCatalog(const kinemora::testing::TempDir& dir)
      : catalog{"KINEMORA_BENCH_CATALOG", (write_bench_catalog(dir) / "repo/bench/catalog.json").string()},
        shared{"KINEMORA_SHARED_DIR", (dir / "shared").string()} {}
  kinemora::testing::ScopedEnv catalog;
  kinemora::testing::ScopedEnv shared;
  kinemora::testing::ScopedEnv ml{"KINEMORA_USE_ML", "0"};
};

}  // namespace kinemora::cli::testing
