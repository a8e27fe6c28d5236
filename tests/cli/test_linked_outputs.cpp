// Links planted in an output or review folder (a package received from
// someone else, a shared folder): a link at a file name is replaced by the new
// file, a linked sub-folder is refused with the typed error, and the link's
// target never changes. Driven through convert, apply and tarvellurdf; and a
// link, a dangling link and a pipe at every path a conversion with every
// writer makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <iterator>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/fs.hpp"
#include "support/samples.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using testing::run_main;
using testing::run_simple;

class LinkedOutputs : public testing::CliFolderTest {
 protected:
  void SetUp() override {
    dir_.write("robot.obj", testing::three_box_obj());
    dir_.write("outside/secret.txt", "secret");
    fs::create_directories("outside/folder");
  }

  // The first mesh file a clean conversion writes (its name is the same on a rerun).
  std::string first_mesh(const fs::path& meshes) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(meshes)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : names.front();
  }

  void plant_file_link(const fs::path& at) {
    fs::remove(at);
    fs::create_symlink(fs::absolute("outside/secret.txt"), at);
  }

  void plant_folder_link(const fs::path& at) {
    fs::remove_all(at);
    fs::create_directory_symlink(fs::absolute("outside/folder"), at);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(read_text_file("outside/secret.txt"), "secret");
    EXPECT_TRUE(fs::is_empty("outside/folder"));
    // Nothing new appeared beside the target either.
    EXPECT_EQ(std::distance(fs::directory_iterator("outside"), fs::directory_iterator()), 2);
  }
};

TEST_F(LinkedOutputs, ConvertAndApplyReplaceFileLinksAndRefuseFolderLinks) {
  ASSERT_EQ(run_main({"convert", "robot.obj", "-o", "out"}).code, 0);
  const std::string mesh = "meshes/" + first_mesh("out/meshes");
  ASSERT_NE(mesh, "meshes/");
  const std::vector<std::string> files{"robot.urdf", "robot.review.json", "robot.zip", mesh};
  for (const std::string& entry : files) {
    SCOPED_TRACE(entry);
    plant_file_link("out/" + entry);
    const auto r = run_main({"convert", "robot.obj", "-o", "out"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out/" + entry)));
    expect_outside_untouched();
  }
  for (const std::string& entry : {std::string("robot.urdf"), mesh}) {
    SCOPED_TRACE("apply " + entry);
    plant_file_link("out/" + entry);
    const auto r = run_main({"apply", "out/robot.review.json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("out/" + entry)));
    expect_outside_untouched();
  }

  // A linked folder is refused, naming the entry (apply reports every
  // failure as "apply failed", exit 1).
  plant_folder_link("out/meshes");
  const auto convert = run_main({"convert", "robot.obj", "-o", "out"});
  EXPECT_EQ(convert.code, 2);
  EXPECT_EQ(convert.err.rfind("error [unsafe_path]: ", 0), 0u) << convert.err;
  const auto apply = run_main({"apply", "out/robot.review.json"});
  EXPECT_EQ(apply.code, 1);
  for (const auto* r : {&convert, &apply}) {
    EXPECT_NE(r->err.find("out/meshes': a symbolic link on the way leads outside"), std::string::npos) << r->err;
  }
  expect_outside_untouched();
}

TEST_F(LinkedOutputs, OneShotConverterNeverCopiesThroughALink) {
  fs::create_directories("tmp");
  ScopedEnv tmp("TMPDIR", fs::absolute("tmp").string());
  ASSERT_EQ(run_simple({"robot.obj", "dest/r.urdf", "-q"}).code, 0);
  const std::string mesh = "meshes/" + first_mesh("dest/meshes");
  for (const std::string& entry : {std::string("r.urdf"), mesh}) {
    SCOPED_TRACE(entry);
    plant_file_link("dest/" + entry);
    const auto r = run_simple({"robot.obj", "dest/r.urdf", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("dest/" + entry)));
    expect_outside_untouched();
  }
  plant_folder_link("dest/meshes");
  const auto r = run_simple({"robot.obj", "dest/r.urdf", "-q"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("error [unsafe_path]: ", 0), 0u) << r.err;
  expect_outside_untouched();
}

// Ends the process, naming `what`, when it is not dismissed within `limit`:
// a run blocked on a pipe would otherwise hang the suite.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "hung: %s\n", what_.c_str());
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// Every entry below `root` (relative, generic form) with whether it is a folder.
std::vector<std::pair<std::string, bool>> entries_below(const fs::path& root) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.emplace_back(fs::relative(e.path(), root).generic_string(), e.is_directory());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LinkedOutputs, EveryPathOfAFullConversionMeetsALinkADanglingLinkAndAPipe) {
  // The bundled sample has moving joints, so the MoveIt package is made too.
  dir_.write("robot.obj", read_text_file(kinemora::testing::examples_dir() / "sample_mechanism.obj"));
  const std::vector<std::string> convert{"convert", "robot.obj", "-o", "out", "--sdf", "--mjcf", "--usd",
                                         "--drake", "--world", "--ros2", "--moveit", "true", "--no-upload-corpus"};
  ASSERT_EQ(run_main(convert).code, 0);
  const auto paths = entries_below("out");
  const auto has = [&](const std::string& p) {
    return std::any_of(paths.begin(), paths.end(), [&](const auto& e) { return e.first == p; });
  };
  // Every writer ran: the table covers them all.
  for (const char* p : {"robot.mjcf.xml", "robot.sdf", "robot.usd", "robot.dmd.yaml", "robot.world.sdf",
                        "robot_description/meshes", "robot_moveit_config/config/robot.srdf", "dataset/conversions.jsonl"})
    EXPECT_TRUE(has(p)) << p;

  enum Hazard { Link, Dangling, Pipe };
  int replaced = 0, refused = 0;
  for (const auto& [path, folder] : paths) {
    for (const Hazard hazard : {Link, Dangling, Pipe}) {
      const char* kind = hazard == Link ? "link" : hazard == Dangling ? "dangling link" : "pipe";
      SCOPED_TRACE(path + " as a " + kind);
      const fs::path at = "out/" + path;
      fs::create_directories(at.parent_path());
      fs::remove_all(at);
      if (hazard == Link) {
        fs::create_symlink(fs::absolute(folder ? "outside/folder" : "outside/secret.txt"), at);
      } else if (hazard == Dangling) {
        fs::create_symlink(fs::absolute("outside/missing"), at);
      } else {
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
      }
      testing::Run r;
      {
        const Watchdog watchdog(std::chrono::seconds(120), "convert with a " + std::string(kind) + " at " + path);
        r = run_main(convert);
      }
      expect_outside_untouched();
      const fs::file_status now = fs::symlink_status(at);
      const std::string name = at.filename().string();
      if (r.code == 0 && (folder ? fs::is_directory(now) : fs::is_regular_file(now))) {
        ++replaced;  // an atomic replace (or a fresh folder)
      } else {
        ++refused;
        // A clear error or warning naming the entry.
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find(name), std::string::npos) << "exit " << r.code << "\n" << said;
        if (r.code == 0) {
          EXPECT_NE(said.find("[WARNING]"), std::string::npos) << said;
        }
      }
      fs::remove_all(at);
    }
  }
  EXPECT_GT(replaced, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kinemora::cli
