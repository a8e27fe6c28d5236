#pragma once
// Helpers the pipeline tests share: the bundled samples, quiet options,
// finding a joint by its child, listing a package zip and loading a URDF into
// MuJoCo.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <zip.h>

#include "kinemora/fs.hpp"

#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/samples.hpp"

namespace kinemora::testing {

// Options of a conversion that uploads, zips and logs nothing.
inline pipeline::PipelineOptions quiet_options() {
  pipeline::PipelineOptions o;
  o.record.collect_uploads = false;
  o.record.log_dataset = false;
  o.output.write_zip = false;
  return o;
}

// The joint whose child part is `child`, or null.
inline const JointPrediction* joint_of(const pipeline::ConversionResult& r, const std::string& child) {
  for (const auto& j : r.joints)
    if (j.child == child) return &j;
  return nullptr;
}

// Member names of a zip archive, in archive order.
inline std::vector<std::string> zip_names(const std::filesystem::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << path;
  std::vector<std::string> names;
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

// The URDF loaded into MuJoCo from a copy beside it that keeps mesh folders,
// fixed links and visuals as written; null (with the error in `error`) when
// MuJoCo refuses it. The caller frees the model with mj_deleteModel.
inline mjModel* load_in_mujoco(const std::filesystem::path& urdf, std::string& error) {
  const std::string text = testing::with_full_mujoco_compiler(read_text_file(urdf));
  const std::filesystem::path copy = urdf.parent_path() / "mujoco_check.urdf";
  write_text_atomic(copy, text);
  char buffer[1000] = "";
  mjModel* model = mj_loadXML(copy.c_str(), nullptr, buffer, sizeof buffer);
  std::filesystem::remove(copy);
  error = buffer;
  return model;
}

}  // namespace kinemora::testing
