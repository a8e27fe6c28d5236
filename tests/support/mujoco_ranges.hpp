#pragma once
// The hinge ranges of a model MuJoCo compiled, against the range expected for
// each hinge's body: every hinge limited, both ends within 1e-6, no hinge on a
// body without an expected range. Returns the number of hinges.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <map>
#include <string>
#include <utility>

namespace kinemora::testing {

inline int expect_hinge_ranges(const mjModel* m, const std::map<std::string, std::pair<double, double>>& want) {
  int hinges = 0;
  for (int i = 0; i < m->njnt; ++i) {
    if (m->jnt_type[i] != mjJNT_HINGE) continue;
    ++hinges;
    const std::string body = mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[i]);
    const auto it = want.find(body);
    if (it == want.end()) {
      ADD_FAILURE() << "no range expected for the hinge of " << body;
      continue;
    }
    EXPECT_TRUE(m->jnt_limited[i]) << body;
    EXPECT_NEAR(m->jnt_range[2 * i], it->second.first, 1e-6) << body;
    EXPECT_NEAR(m->jnt_range[2 * i + 1], it->second.second, 1e-6) << body;
  }
  return hinges;
}

}  // namespace kinemora::testing
