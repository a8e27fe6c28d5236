#pragma once
// The environment of one Onshape test: its own working folder (so no ".env"
// above the build tree is read), its own home (so the response cache starts
// empty), and the four ONSHAPE_* variables unset until a test sets them.
#include <gtest/gtest.h>

#include "kinemora/dotenv.hpp"
#include "onshape_fake.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::testing {

class OnshapeEnv : public ::testing::Test {
 protected:
  void SetUp() override { reset_dotenv_for_tests(); }
  void TearDown() override { reset_dotenv_for_tests(); }

  // Key-pair credentials pointing at `fake`.
  void use(const OnshapeFake& fake, const OnshapeCreds& creds) {
    set(api_, "ONSHAPE_API", fake.base_url());
    set(access_, "ONSHAPE_ACCESS_KEY", creds.access_key);
    set(secret_, "ONSHAPE_SECRET_KEY", creds.secret_key);
    set(bearer_, "ONSHAPE_SECRET_BEARER", creds.bearer.empty() ? std::nullopt : std::optional(creds.bearer));
  }
  // The old scope restores first, so the new one remembers the unset state.
  static void set(std::unique_ptr<ScopedEnv>& slot, const char* name, std::optional<std::string> value) {
    slot.reset();
    slot = std::make_unique<ScopedEnv>(name, std::move(value));
  }
  std::filesystem::path cache_dir() const { return dir_ / "home/.cache/kinemora-onshape"; }

  TempDir dir_;
  ScopedCwd cwd_{dir_.path()};
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  std::unique_ptr<ScopedEnv> api_ = std::make_unique<ScopedEnv>("ONSHAPE_API", std::nullopt);
  std::unique_ptr<ScopedEnv> access_ = std::make_unique<ScopedEnv>("ONSHAPE_ACCESS_KEY", std::nullopt);
  std::unique_ptr<ScopedEnv> secret_ = std::make_unique<ScopedEnv>("ONSHAPE_SECRET_KEY", std::nullopt);
  std::unique_ptr<ScopedEnv> bearer_ = std::make_unique<ScopedEnv>("ONSHAPE_SECRET_BEARER", std::nullopt);
};

inline const OnshapeCreds kKeys{"AccessKey42", "Secret/Key+99", ""};

}  // namespace kinemora::testing
