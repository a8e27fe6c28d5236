// The job store: real conversions of generated meshes through submission,
// worker run, summary and manifest; restoration of finished jobs from their
// manifests; lookups, artefacts and teardown; the worker pool's order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/service/job_store.hpp"
#include "kinemora/service/manifest.hpp"
#include "support/box_mesh.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::service {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Waits until the job's run has ended (finished_at set).
JobFields wait_finished(const JobPtr& job, double seconds = 120) {
  // The deadline uses the steady clock, so a change of the system time can neither cut the wait
  // short nor stretch it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // One snapshot is both tested and returned, so the caller gets the very fields in which
    // finished_at was seen.
    const auto f = job->snapshot();
    if (f.finished_at) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ADD_FAILURE marks the test as failed but does not stop it: the caller goes on with a record
  // whose finished_at may still be empty.
  ADD_FAILURE() << "job " << job->id() << " did not finish";
  return job->snapshot();
}

// Whether the job's manifest is the one its run wrote at its end (the first
// one, written at submission, has no "finished_at").
bool run_manifest_written(const fs::path& workdir) {
  // Reading or parsing may throw while the file is absent or incomplete. That counts as "not yet",
  // so wait_manifest simply polls again.
  try {
    return !parse_json(read_text_file(workdir / "job.json"))["finished_at"].is_null();
  } catch (const std::exception&) {
    return false;
  }
}

// Waits until the run has ended and its manifest is written (right after).
JobFields wait_manifest(const JobPtr& job) {
  // finished_at appears before the final manifest does, hence a second wait of up to 2000 rounds
  // of 5 ms, about 10 seconds. Running out of rounds is not reported here; the caller's own checks
  // on job.json have to show it.
  const auto f = wait_finished(job);
  for (int i = 0; i < 2000 && !run_manifest_written(f.workdir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return job->snapshot();
}

// A log sink that keeps the lines.
struct Lines {
  // Guards lines: the store's threads append through the sink while the test thread counts.
  std::mutex m;
  std::vector<std::string> lines;
  JobLog sink() {
    // The closure keeps a bare pointer to this object, so a Lines must be declared before the
    // store that logs to it. A level other than Warning is marked "E ", and the third argument is
    // dropped.
    return [this](LogLevel level, const std::string& message, const std::string&) {
      std::lock_guard lock(m);
      lines.push_back((level == LogLevel::Warning ? "W " : "E ") + message);
    };
  }
};

TEST(JobRecord, PublicView) {
  // Built without a store, so no worker ever picks it up and it stays queued for the whole test.
  Job job("0123456789ab", "arm.obj", "/root/0123456789ab");
  const Json queued = job.public_dict();
  // The eight keys are the ones listed in expected below. Unset times and the robot name are
  // present as null, not left out.
  EXPECT_EQ(queued.size(), 8u);
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["kind"], "convert");
  EXPECT_TRUE(queued["started_at"].is_null() && queued["finished_at"].is_null() && queued["robot_name"].is_null());

  // Each case changes a fresh snapshot; extra_keys are the keys that must then follow the eight
  // fixed ones, in this order.
  struct Case {
    const char* what;
    std::function<void(JobFields&)> set;
    std::vector<std::string> extra_keys;
  };
  // The cases pin when an optional key shows. A code without a message stays hidden, and an empty
  // error text counts as no message. An empty segmentation object is still shown, while an empty
  // result is not, and links come only with a result that has content.
  const Case cases[] = {
      {"message without code", [](JobFields& f) { f.error = "boom"; }, {"error"}},
      {"code without message", [](JobFields& f) { f.error = ""; f.error_code = "x"; }, {}},
      {"message and code", [](JobFields& f) { f.error = "boom"; f.error_code = "x"; }, {"error", "error_code"}},
      {"empty segmentation", [](JobFields& f) { f.segmentation = Json::object(); }, {"segmentation"}},
      {"empty result", [](JobFields& f) { f.result = Json::object(); }, {}},
      {"result", [](JobFields& f) { f.result = Json{{"num_links", 2}}; }, {"result", "links"}},
  };
  for (const auto& c : cases) {
    JobFields f = job.snapshot();
    // The status number and the meta are set in all the cases but stand in no expected list: the
    // public view must not give them out.
    f.error_status = 504;
    f.meta = Json{{"k", 1}};
    c.set(f);
    const Json view = public_view(f);
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {"id", "filename", "status", "kind", "created_at", "started_at", "finished_at",
                                         "robot_name"};
    expected.insert(expected.end(), c.extra_keys.begin(), c.extra_keys.end());
    // Comparing vectors checks the order as well as the names, so the view has to keep its keys in
    // the order they were inserted.
    EXPECT_EQ(keys, expected) << c.what;
  }
  JobFields f = job.snapshot();
  f.result = Json{{"num_links", 2}};
  EXPECT_EQ(public_view(f)["links"], Json::parse(R"({"package": "/jobs/0123456789ab/package",
      "urdf": "/jobs/0123456789ab/urdf", "review": "/jobs/0123456789ab/review"})"));
  // Two records never share meta.
  Job other("ba9876543210", "b", "/r");
  // The change goes through update into the stored record, unlike the edits above, which touched
  // only copies made by snapshot.
  job.update([](JobFields& x) { x.meta["k"] = 1; });
  EXPECT_TRUE(other.snapshot().meta.empty());
}

TEST(JobStore, ConvertsAnUploadAndRestoresItFromItsManifest) {
  TempDir tmp;
  const fs::path root = tmp / "work" / "root";  // made with its parents
  std::string id;
  Json manifest_before;
  {
    std::atomic<int> hooked{0};  // outlives the store, whose threads use it
    JobStore store(root, 2);
    // The hook runs on a worker thread, hence the atomic counter, and the wait for it further down
    // before the store is used on.
    store.set_completion_hook([&](const JobPtr&) { ++hooked; });
    // The folders in the upload name are dropped and only arm.obj remains. The accented client
    // value is there to test the escaping in the manifest.
    const auto job = store.submit("some/dir/arm.obj", testing::three_box_obj(), std::nullopt, Json{{"client", "é"}});
    id = job->id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}")));
    EXPECT_EQ(job->snapshot().filename, "arm.obj");
    // Checked without waiting: the upload must be on disk by the time submit returns.
    EXPECT_TRUE(fs::is_regular_file(root / id / "input" / "arm.obj"));

    const auto f = wait_manifest(job);
    // ASSERT, because the lines below dereference result and the times, which a failed run may
    // leave empty.
    ASSERT_EQ(f.status, "done") << f.error.value_or("");
    EXPECT_EQ(f.robot_name, "arm");
    EXPECT_TRUE(f.started_at && *f.started_at >= f.created_at && *f.finished_at >= *f.started_at);
    const Json& s = *f.result;
    EXPECT_EQ(s["robot_name"], "arm");
    EXPECT_TRUE(s.contains("gate") && s.contains("provenance"));
    EXPECT_EQ(s.value("has_simspec", false), true);
    EXPECT_EQ(s.value("has_original", false), true);
    EXPECT_FALSE(s.contains("loops") || s.contains("has_sdf") || s.contains("corrections"));

    // The manifest: every key, Python-compact, pure ASCII, read back unchanged.
    const std::string text = read_text_file(root / id / "job.json");
    // The "é" in meta must therefore be written as an escape; as raw UTF-8 it would give two bytes
    // above 0x7f.
    for (const unsigned char c : text) ASSERT_LT(c, 0x80);
    manifest_before = parse_json(text);
    // Writing the parsed manifest again must give the same bytes, so key order, spacing and number
    // format all survive a round trip.
    EXPECT_EQ(dataset::jsonl_text(manifest_before), text);
    EXPECT_EQ(manifest_before["meta"]["client"], "é");
    while (hooked.load() == 0) std::this_thread::yield();

    EXPECT_EQ(store.input_path(id), root / id / "input" / "arm.obj");
    EXPECT_EQ(store.available_formats(id), (std::vector<std::string>{"urdf"}));
    // Output files are named after the robot, not the kind: the package is arm.zip, the review
    // arm.review.json.
    EXPECT_EQ(store.artifact_path(id, "package"), root / id / "out" / "arm.zip");
    EXPECT_EQ(store.artifact_path(id, "review"), root / id / "out" / "arm.review.json");
    // "zip" is the package's file ending but not a kind, and has_simspec in the summary does not
    // make "simspec" one either.
    for (const char* kind : {"simspec", "zip", "sdf"}) EXPECT_FALSE(store.artifact_path(id, kind)) << kind;
  }
  // A new store on the same root: nothing listed until looked up.
  JobStore again(root, 1);
  EXPECT_TRUE(again.list_jobs().empty());
  const auto restored = again.get(id);
  ASSERT_TRUE(restored);
  EXPECT_EQ(again.get(id), restored) << "restored once, then found in the table";
  const auto f = restored->snapshot();
  EXPECT_EQ(f.status, "done");
  EXPECT_EQ(f.robot_name, "arm");
  EXPECT_EQ(f.workdir, root / id);
  // Compares the whole record in manifest form, so a field that is written but not read back would
  // show up here.
  EXPECT_EQ(manifest_json(f), manifest_before);
  EXPECT_EQ(again.list_jobs().size(), 1u);

  again.cleanup();
  EXPECT_FALSE(fs::exists(root));
  // cleanup deletes the root but keeps the table: the record is still found as the same object,
  // while lookups of its files come back empty and a new submission throws.
  EXPECT_EQ(again.get(id), restored);
  EXPECT_FALSE(again.input_path(id));
  EXPECT_FALSE(again.artifact_path(id, "urdf"));
  EXPECT_THROW(again.submit("a.obj", "x"), std::logic_error);
}

TEST(JobStore, FailuresCarryCodeAndStatus) {
  TempDir tmp;
  JobStore store(tmp / "root", 2);
  {
    // Each block waits for its jobs before its ScopedEnv ends, so the setting holds from
    // submission to the end of the run.
    testing::ScopedEnv no_limit(kJobTimeoutVariable, std::nullopt);
    const auto f = wait_manifest(store.submit("notes.txt", "hello"));
    EXPECT_EQ(f.status, "error");
    EXPECT_EQ(f.error_code, "unsupported_input");
    EXPECT_EQ(f.error_status, 415);
    EXPECT_FALSE(f.result);
    const Json m = read_json_file(f.workdir / "job.json");
    EXPECT_EQ(m["status"], "error");
    EXPECT_TRUE(m["result"].is_null());
    EXPECT_FALSE(store.artifact_path(f.id, "urdf"));
  }
  {
    // The bad value does not make submit throw. It surfaces in the run, as an internal error on
    // the job's record.
    testing::ScopedEnv bad(kJobTimeoutVariable, "soon");
    const auto f = wait_finished(store.submit("arm.obj", testing::three_box_obj()));
    EXPECT_EQ(f.error_code, "internal_error");
    EXPECT_EQ(f.error_status, 500);
  }
  {
    // Far below what a conversion takes: stopped in the child.
    testing::ScopedEnv tight(kJobTimeoutVariable, "0.05");
    const auto f = wait_manifest(store.submit("arm.obj", testing::three_box_obj()));
    EXPECT_EQ(f.status, "error");
    EXPECT_EQ(f.error, kTimeoutMessage);
    EXPECT_EQ(f.error_code, "timeout");
    EXPECT_EQ(f.error_status, 504);
    EXPECT_TRUE(f.finished_at);
    EXPECT_EQ(read_json_file(f.workdir / "job.json")["error_code"], "timeout");
  }
  {
    // Under a limit that is not reached, the conversion in the child succeeds.
    testing::ScopedEnv roomy(kJobTimeoutVariable, "300");
    const auto f = wait_finished(store.submit("arm.obj", testing::three_box_obj()));
    EXPECT_EQ(f.status, "done") << f.error.value_or("");
    // The summary was made in the child process, so this also shows that the result gets back into
    // the record held here.
    EXPECT_EQ(f.result->value("has_simspec", false), true);
    // The automatic-cut entry runs in the child as well.
    pipeline::PipelineOptions auto_cut;
    auto_cut.input.auto_segment_monolith = true;
    const auto g = wait_finished(store.submit("arm.obj", testing::three_box_obj(), auto_cut));
    EXPECT_EQ(g.status, "done") << g.error.value_or("");
  }
}

TEST(JobStore, UploadNamesAndIds) {
  TempDir tmp;
  JobStore store(tmp / "root", 1);
  // The NUL case needs its length of 7 given, or the string would end after "a". "dir/" and "a/."
  // leave nothing usable once the folder is cut off, and 256 characters is one more than the usual
  // limit of 255 for a file name.
  for (const std::string& bad : std::vector<std::string>{"", "dir/", "..", "a/.", std::string("a\0b.obj", 7),
                                                          "a\nb.obj", std::string(256, 'x')})
    EXPECT_THROW(store.submit(bad, "x"), std::invalid_argument) << bad;
  // A refused name must leave no record behind.
  EXPECT_TRUE(store.list_jobs().empty());

  // A readable manifest at a path a malformed id would name is never read.
  tmp.write("root/job.json", R"({"id": "x"})");
  tmp.write("root/ABCDEF123456/job.json", R"({"id": "x"})");
  // "", "." and "../root" would all lead to the readable root/job.json. ABCDEF123456 has the right
  // length but upper-case digits, and the last two have 11 and 13 digits instead of 12.
  for (const std::string id : {"", ".", "..", "../root", "ABCDEF123456", "0123456789a", "0123456789abc"})
    EXPECT_FALSE(store.get(id)) << id;
  EXPECT_TRUE(store.list_jobs().empty());
  // A well-formed id that nobody has used gives an empty list, not an exception.
  EXPECT_EQ(store.available_formats("0123456789ab"), std::vector<std::string>{});
}

TEST(JobStore, ManifestRestorationEdgeCases) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  JobStore store(root, 1);
  struct Case {
    const char* text;  // null: a directory named job.json
    bool found;
    std::function<void(const JobFields&)> check;
  };
  // A folder whose manifest cannot be read is still a job: one whose run
  // never told how it ended.
  const auto interrupted = [](const JobFields& f) {
    EXPECT_EQ(f.status, "error");
    EXPECT_EQ(f.error_code, kInterruptedCode);
    // These folders hold no upload, so the name stays empty. In the restart test below, a folder
    // without a manifest but with its input gets its name back.
    EXPECT_EQ(f.filename, "");
    EXPECT_TRUE(f.finished_at);
  };
  // Valid JSON of the wrong shape is treated like broken text: a list at the top, a number as
  // status, a rotation with two rows or with the string "0" in it, or options given as a list. One
  // bad field rejects the manifest as a whole instead of being skipped.
  const Case cases[] = {
      {nullptr, true, interrupted},
      {"", true, interrupted},
      {"{not json", true, interrupted},
      {"{\"filename\": \"\xff\"}", true, interrupted},
      {"[1, 2]", true, interrupted},
      {R"({"status": 3})", true, interrupted},
      {R"({"manual_rotation": [[1, 0, 0], [0, 1, 0]]})", true, interrupted},
      {R"({"manual_rotation": [[1, 0, 0], [0, 1, 0], [0, "0", 1]]})", true, interrupted},
      {R"({"options": [1]})", true, interrupted},
      {R"({"manual_rotation": [[0, -1, 0], [1, 0, 0], [0, 0, 1]], "options": {"collision": false}})", true,
       [](const JobFields& f) {
         // Inside a lambda, ASSERT leaves only the lambda, which is enough to protect the two
         // dereferences below.
         ASSERT_TRUE(f.manual_rotation && f.options);
         EXPECT_EQ((*f.manual_rotation)[0][1], -1.0);
         EXPECT_EQ(f.options->at("collision"), false);
       }},
      {"{}",
       true,
       [](const JobFields& f) {
         // An empty object is readable, so missing fields take defaults: a manifest without a
         // status counts as done, not as interrupted.
         EXPECT_EQ(f.status, "done");
         EXPECT_EQ(f.kind, "convert");
         EXPECT_EQ(f.filename, "");
         // A missing creation time is filled in with a real one. 1e9 seconds after the epoch lies
         // in 2001, so zero or a small number would fail.
         EXPECT_GT(f.created_at, 1e9);
         EXPECT_TRUE(f.meta.is_object() && f.meta.empty());
         EXPECT_EQ(f.error_status, 400);
       }},
      {R"({"created_at": 0, "meta": null, "status": "running", "filename": "arm.obj"})", true,
       [](const JobFields& f) {
         // A stored 0 is treated like a missing time, and a null meta becomes an empty object.
         // "running" cannot be true after a restart, so it turns into the interrupted error while
         // the file name is kept.
         EXPECT_GT(f.created_at, 1e9);
         EXPECT_EQ(f.status, "error");
         EXPECT_EQ(f.error_code, kInterruptedCode);
         EXPECT_EQ(f.filename, "arm.obj");
         EXPECT_TRUE(f.meta.empty());
       }},
      {R"({"id": "ffffffffffff", "filename": "\u00e9.obj", "error": "bad \u2603", "error_code": "x", "status": "error"})",
       true,
       [](const JobFields& f) {
         // The id inside the manifest wins in the record, although this folder is called
         // 00000000000d. The lookup by folder name at the end of the loop must still find the same
         // job.
         EXPECT_EQ(f.id, "ffffffffffff");
         EXPECT_EQ(f.filename, "é.obj");
         EXPECT_EQ(f.error, "bad ☃");
         // The status number is not among the manifest's keys, so a restored error falls back to
         // 400.
         EXPECT_EQ(f.error_status, 400);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    char id[13];
    // Twelve hex digits and the closing NUL fill the 13 bytes; the first case becomes
    // 000000000001.
    std::snprintf(id, sizeof id, "%012x", ++n);
    if (c.text)
      tmp.write("root/" + std::string(id) + "/job.json", c.text);
    else
      fs::create_directories(root / id / "job.json");
    const auto job = store.get(id);
    ASSERT_EQ(bool(job), c.found) << (c.text ? c.text : "(directory)");
    if (!job) continue;
    c.check(job->snapshot());
    EXPECT_EQ(job->snapshot().workdir, root / id);
    // A second lookup must return the same object, not restore the job again.
    EXPECT_EQ(store.get(id), job);
  }
}

TEST(JobStore, ARestartFindsEveryJobAndKeepsUnfinishedOnesAsInterrupted) {
  TempDir tmp;
  const fs::path root = tmp / "root", killed = tmp / "killed";
  std::vector<std::string> ids;
  {
    std::mutex m;  // these outlive the store, whose threads use them
    std::condition_variable cv;
    bool release = false;
    int ended = 0;
    JobStore store(root, 1);
    // The hook counts the end of a run and then holds its worker. With a pool of one, no other job
    // can start until release is set.
    store.set_completion_hook([&](const JobPtr&) {
      std::unique_lock lock(m);
      ++ended;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    for (int i = 0; i < 10; ++i)
      ids.push_back(store.submit("arm.obj", testing::three_box_obj(), std::nullopt, Json{{"n", i}})->id());
    {
      // The first run has ended and holds the one worker: nine jobs wait.
      std::unique_lock lock(m);
      // The count cannot pass 1 while the hook blocks, so testing for equality is enough.
      cv.wait(lock, [&] { return ended == 1; });
    }
    // What a kill of the process leaves: the work root as it is now.
    fs::copy(root, killed, fs::copy_options::recursive);
    {
      std::lock_guard lock(m);
      // Set under the mutex so that the waiting hook cannot miss it. Without the release the
      // worker would stay in the hook for good.
      release = true;
    }
    cv.notify_all();
  }
  // A folder without any manifest (its process died right after the upload).
  fs::remove(killed / ids[5] / "job.json");

  JobStore again(killed, 1);
  // The copy was made while the hook was blocking, so this holds only if the final manifest is
  // written before the hook is called.
  EXPECT_EQ(again.get(ids[0])->snapshot().status, "done");
  for (std::size_t i = 1; i < ids.size(); ++i) {
    const auto job = again.get(ids[i]);
    ASSERT_TRUE(job) << ids[i];
    const JobFields f = job->snapshot();
    EXPECT_EQ(f.status, "error");
    EXPECT_EQ(f.error_code, kInterruptedCode);
    EXPECT_EQ(f.error, kInterruptedMessage);
    EXPECT_EQ(f.filename, "arm.obj");
    EXPECT_TRUE(f.finished_at);
    // The meta lived only in the manifest that was removed, so job 5 has no "n" to compare. Its
    // file name and its upload are still found.
    if (i != 5) {
      EXPECT_EQ(f.meta["n"], static_cast<int>(i));
    }
    // Spelled out instead of using the constant, which pins the text that clients see.
    EXPECT_EQ(job->public_dict()["error_code"], "interrupted");
    // Written back: a later restart restores the same record.
    EXPECT_EQ(read_json_file(killed / ids[i] / "job.json")["error_code"], "interrupted");
    EXPECT_EQ(again.input_path(ids[i]), killed / ids[i] / "input" / "arm.obj");
  }
  // Jobs enter the table when looked up, so the full count is reached only after the loop has
  // asked for all ten.
  EXPECT_EQ(again.list_jobs().size(), ids.size());
  EXPECT_FALSE(again.get("0123456789ab")) << "no folder, no job";
  // The upload was kept: a redo converts it.
  const auto redone = wait_finished(again.redo(ids[7]));
  EXPECT_EQ(redone.status, "done") << redone.error.value_or("");
}

TEST(JobStore, ConversionsHaveATimeLimitAndAReadBudgetUnlessTurnedOff) {
  // An empty value counts as unset. Zero and negative numbers are valid and come back unchanged.
  const std::pair<std::optional<std::string>, double> limits[] = {
      {std::nullopt, kDefaultJobTimeoutSeconds}, {"", kDefaultJobTimeoutSeconds}, {"0", 0.0}, {"-5", -5.0}, {"30", 30.0}};
  for (const auto& [value, seconds] : limits) {
    testing::ScopedEnv env(kJobTimeoutVariable, value);
    EXPECT_EQ(job_time_limit_seconds(), seconds) << value.value_or("(unset)");
  }
  {
    testing::ScopedEnv env(kJobTimeoutVariable, "soon");
    EXPECT_THROW(job_time_limit_seconds(), std::invalid_argument);
  }
  const std::pair<std::optional<std::string>, std::size_t> budgets[] = {
      {std::nullopt, kDefaultUploadReadMemoryMb}, {"", kDefaultUploadReadMemoryMb}, {"64", 64}};
  for (const auto& [value, mb] : budgets) {
    testing::ScopedEnv env(kUploadReadMemoryVariable, value);
    EXPECT_EQ(upload_read_memory_mb(), mb) << value.value_or("(unset)");
  }
  // Stricter than the time limit: zero is refused here, and so are a unit and a fraction, instead
  // of being read as far as the digits go.
  for (const char* bad : {"0", "-1", "2GB", "1.5"}) {
    testing::ScopedEnv env(kUploadReadMemoryVariable, bad);
    EXPECT_THROW(upload_read_memory_mb(), std::invalid_argument) << bad;
  }
  // Uploads get a smaller default budget than the loader allows when used by itself.
  EXPECT_LT(kDefaultUploadReadMemoryMb, ingest::ReadBudget{}.memory_mb);
}

// A 3MF whose model holds, besides its four triangles, `filler` blanks: a
// small deflated upload that inflates to that much.
std::string inflating_3mf(std::size_t filler) {
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
      "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Target=\"/3D/3dmodel.model\" Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
      "</Relationships>";
  // Four corners of a tetrahedron with 10 mm legs. The head stops inside the vertices element, so
  // the blanks fall between tags, where XML readers ignore them and the mesh stays the same.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><model unit=\"millimeter\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\" "
      "type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" z=\"0\"/>"
      "<vertex x=\"0\" y=\"10\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"10\"/>";
  const std::string tail =
      "</vertices><triangles><triangle v1=\"0\" v2=\"2\" v3=\"1\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"
      "<triangle v1=\"0\" v2=\"3\" v3=\"2\"/><triangle v1=\"1\" v2=\"2\" v3=\"3\"/></triangles></mesh></object>"
      "</resources><build><item objectid=\"1\"/></build></model>";
  // The model deflated a block at a time, never whole in memory.
  std::string deflated;
  uLong crc = crc32(0, nullptr, 0);
  // Counts the bytes before compression; the zip headers need this number beside the deflated
  // length.
  std::uint64_t size = 0;
  z_stream z{};
  // The negative window size makes zlib write a raw deflate stream without its own header and
  // checksum, which is the form a zip entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // One buffer of 1 MiB is fed again and again: a filler of 256 MiB takes 256 rounds and never
  // needs more than this in plain form.
  const std::string blanks(1 << 20, ' ');
  // Adds one piece to the stream, with checksum and size taken from the plain bytes. Only the
  // final piece may pass last, because Z_FINISH closes the stream.
  const auto feed = [&](const char* data, std::size_t n, bool last) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    size += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    char out[1 << 16];
    // A completely filled output buffer means that more may be pending, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      deflated.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head.data(), head.size(), false);
  // With a filler of 0 the loop does not run, and the result is an ordinary small model.
  for (std::size_t left = filler; left > 0;) {
    const std::size_t n = std::min(left, blanks.size());
    feed(blanks.data(), n, false);
    left -= n;
  }
  feed(tail.data(), tail.size(), true);
  deflateEnd(&z);

  // data holds the bytes as stored in the archive, while crc and size describe the content before
  // compression. Method 0 is stored, 8 is deflated.
  struct Entry {
    std::string name, data;
    std::uint32_t crc, size;
    std::uint16_t method;
  };
  const auto crc_of = [](const std::string& t) {
    return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(t.data()),
                                            static_cast<uInt>(t.size())));
  };
  const std::vector<Entry> entries{
      {"[Content_Types].xml", types, crc_of(types), static_cast<std::uint32_t>(types.size()), 0},
      {"_rels/.rels", rels, crc_of(rels), static_cast<std::uint32_t>(rels.size()), 0},
      {"3D/3dmodel.model", deflated, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size), 8}};
  std::string zip, central;
  // Writes the lowest byte first, as zip requires: 0x04034b50 in 4 bytes gives 50 4b 03 04, the
  // "PK" mark of a local header.
  const auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xff);
  };
  for (const Entry& e : entries) {
    // Taken before the local header is appended, because the central record must point to where
    // that header begins.
    const std::size_t offset = zip.size();
    // Both headers share a run of fields in the same order, so one pass writes them to each. The
    // central one adds a version field in front and, after the lengths, the comment length, disk,
    // attributes and offset.
    for (std::string* out : {&zip, &central}) {
      const bool local = out == &zip;
      put(*out, local ? 0x04034b50 : 0x02014b50, 4);
      if (!local) put(*out, 20, 2);
      put(*out, 20, 2);
      put(*out, 0, 2);
      put(*out, e.method, 2);
      put(*out, 0, 2);
      // A packed zip date: day 1, month 1, year 0 counted from 1980. A plain zero would have no
      // valid day or month.
      put(*out, 0x21, 2);
      put(*out, e.crc, 4);
      put(*out, e.data.size(), 4);
      put(*out, e.size, 4);
      put(*out, e.name.size(), 2);
      put(*out, 0, 2);
      if (!local) {
        put(*out, 0, 2);
        put(*out, 0, 2);
        put(*out, 0, 2);
        put(*out, 0, 4);
        put(*out, offset, 4);
      }
      *out += e.name;
      if (local) zip += e.data;
    }
  }
  // Noted before the directory is appended; the end record needs both its position and its length.
  const std::size_t central_at = zip.size();
  zip += central;
  // The end record: two disk numbers written as one zero of 4 bytes, the entry count for this disk
  // and in total, the directory's size and position, and an empty comment.
  put(zip, 0x06054b50, 4);
  put(zip, 0, 4);
  put(zip, entries.size(), 2);
  put(zip, entries.size(), 2);
  put(zip, central.size(), 4);
  put(zip, central_at, 4);
  put(zip, 0, 2);
  return zip;
}

TEST(JobStore, AnUploadThatInflatesPastTheReadBudgetIsRefusedAsTooLarge) {
  TempDir tmp;
  JobStore store(tmp / "root", 1);
  // The loader's own variable is unset, so a value from the surrounding environment cannot take
  // part in the result.
  testing::ScopedEnv budget(kUploadReadMemoryVariable, "64"), reader(ingest::kReadMemoryVariable, std::nullopt);
  const std::string bomb = inflating_3mf(std::size_t{256} << 20);
  // Keeps the test honest: the upload itself is under 1 MiB, so a refusal must come from the 256
  // MiB it inflates to, four times the budget.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  // In the time-limited child (the default) and on the worker thread alike.
  for (const std::optional<std::string>& limit : {std::optional<std::string>(), std::optional<std::string>("0")}) {
    testing::ScopedEnv timeout(kJobTimeoutVariable, limit);
    const auto f = wait_finished(store.submit("bomb.3mf", bomb));
    EXPECT_EQ(f.status, "error");
    EXPECT_EQ(f.error_code, "input_too_large") << f.error.value_or("");
    EXPECT_NE(f.error.value_or("").find("memory budget of 64 MB"), std::string::npos) << f.error.value_or("");
    // The same archive without filler passes under the same budget, so the refusal above is not
    // due to how the file is built.
    const auto small = wait_finished(store.submit("small.3mf", inflating_3mf(0)));
    EXPECT_EQ(small.status, "done") << small.error.value_or("");
  }
}

TEST(JobStore, JobErrorsNameTheJobsFilesRelativeToItsFolder) {
  TempDir tmp;
  const fs::path workdir = tmp / "root" / "0123456789ab";
  // The folder is never created; only its path matters here, as text inside the message.
  Job job("0123456789ab", "a.stl", workdir);
  try {
    // Covers both forms: a path below the folder becomes input/a.stl, and the folder itself
    // becomes a single dot. The exception's type name is put in front.
    throw std::runtime_error("cannot read " + (workdir / "input" / "a.stl").string() + " in " + workdir.string());
  } catch (...) {
    record_error(job, std::current_exception());
  }
  EXPECT_EQ(job.snapshot().error, "runtime_error: cannot read input/a.stl in .");
}

TEST(JobStore, ManifestTextAndUnwritableResults) {
  TempDir tmp;
  JobFields f;
  f.id = "0123456789ab";
  f.filename = "é.obj";
  f.created_at = 5.0;
  f.workdir = tmp.path();
  // Unset fields are written as null, not left out, and 5.0 keeps its fraction. The workdir is set
  // above but must not appear in the text.
  EXPECT_EQ(manifest_text(f),
            R"({"id": "0123456789ab", "filename": "\u00e9.obj", "status": "queued", "kind": "convert", )"
            R"("robot_name": null, "meta": {}, "created_at": 5.0, "started_at": null, "finished_at": null, )"
            R"("error": null, "error_code": null, "result": null, "options": null, "manual_rotation": null})");
  // JSON has no form for NaN, so writing the manifest throws instead of producing text that could
  // not be read back.
  f.result = Json{{"x", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_THROW(manifest_text(f), std::invalid_argument);
}

TEST(JobStore, HookFailuresAndUnwritableManifestsAreLoggedOnly) {
  TempDir tmp;
  Lines log;  // these outlive the store, whose threads use them
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  JobStore store(tmp / "root", 1);
  store.set_log(log.sink());
  // Only the first call waits, but each call ends in a throw, so a failing hook is tested after
  // all three jobs.
  store.set_completion_hook([&](const JobPtr& job) {
    if (calls++ == 0) {
      // The one worker waits here, so the next job cannot start yet.
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    }
    throw std::runtime_error("hook down for " + job->id());
  });
  const auto a = store.submit("notes.txt", "x");
  const auto b = store.submit("notes.txt", "x");
  while (calls.load() < 1) std::this_thread::yield();
  // b's work directory becomes a file: its run fails and its manifest cannot be written.
  const fs::path b_dir = b->snapshot().workdir;
  // Free of a race only because the worker is still held in a's hook: b is queued and nothing is
  // using its folder.
  fs::remove_all(b_dir);
  tmp.write("root/" + b->id(), "in the way");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  const auto fb = wait_finished(b);
  while (calls.load() < 2) std::this_thread::yield();
  EXPECT_EQ(a->snapshot().status, "error");
  EXPECT_EQ(fb.status, "error");
  EXPECT_TRUE(fs::is_regular_file(a->snapshot().workdir / "job.json"));
  // The pool goes on: a third job still runs.
  EXPECT_EQ(wait_finished(store.submit("notes.txt", "x")).error_code, "unsupported_input");
  // The message about a hook is logged after the hook has thrown, so it may come later than the
  // job's finish. Polls for about 10 seconds at most, and gives the lock back before each sleep so
  // that the sink can append.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(log.m);
      if (log.lines.size() >= 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(log.m);
  // One for each of the three jobs, and one warning for b's manifest. The total of 4 shows that
  // the failed conversions themselves are not logged.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "E completion hook failed"), 3);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "W could not persist job " + b->id()), 1);
  EXPECT_EQ(log.lines.size(), 4u);
}

TEST(JobStore, ThirdJobWaitsForAFreeWorkerAndPollsStayClean) {
  TempDir tmp;
  std::mutex m;  // these outlive the store, whose threads use them
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  JobStore store(tmp / "root", 2);
  // Holds a worker after its run. release stays true once set, so the third job's hook passes
  // straight through.
  store.set_completion_hook([&](const JobPtr&) {
    std::unique_lock lock(m);
    ++held;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  const auto a = store.submit("arm.obj", testing::three_box_obj());
  const auto b = store.submit("arm.obj", testing::three_box_obj());
  const auto c = store.submit("arm.obj", testing::three_box_obj());

  // 100 polling threads read the records, the table and the artefacts while the runs go.
  std::atomic<bool> stop{false};
  std::vector<std::thread> polls;
  for (int i = 0; i < 100; ++i)
    polls.emplace_back([&, i] {
      const JobPtr jobs[] = {a, b, c};
      while (!stop.load()) {
        const auto& job = jobs[i % 3];
        const Json view = job->public_dict();
        EXPECT_TRUE(view.contains("status"));
        EXPECT_EQ(store.get(job->id()), job);
        // The polls start after all three submissions, so the table must show three jobs in each
        // round.
        EXPECT_EQ(store.list_jobs().size(), 3u);
        (void)store.available_formats(job->id());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  {
    std::unique_lock lock(m);
    // Two held hooks mean that both workers are occupied, so c stays queued for as long as the
    // checks below need.
    cv.wait(lock, [&] { return held == 2; });
  }
  EXPECT_EQ(c->snapshot().status, "queued");
  // Already done although the hook has not returned: the outcome is visible before the hook runs.
  EXPECT_EQ(a->snapshot().status, "done");
  EXPECT_EQ(b->snapshot().status, "done");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(wait_finished(c).status, "done");
  stop = true;
  // The threads use locals of this test by reference and must end before those go. The checks in
  // between are EXPECT, as an early return would destroy running threads and terminate the
  // program.
  for (auto& t : polls) t.join();
}

TEST(JobStore, MultiposeAndOnshapeSubmissions) {
  TempDir tmp;
  JobStore store(tmp / "root", 1);
  testing::ScopedEnv limit(kJobTimeoutVariable, "0.01");  // never applies to these kinds
  // The first upload gives the job its name. On disk the files become poseA and poseB, each with
  // the ending of its own upload, and the case of ".OBJ" is kept.
  const auto job = store.submit_multipose("a/b/rest.obj", testing::three_box_obj(), "moved.OBJ",
                                          testing::three_box_obj());
  EXPECT_EQ(job->snapshot().filename, "rest.obj");
  EXPECT_TRUE(fs::is_regular_file(job->snapshot().workdir / "input" / "poseA.obj"));
  EXPECT_TRUE(fs::is_regular_file(job->snapshot().workdir / "input" / "poseB.OBJ"));
  const auto f = wait_manifest(job);
  EXPECT_NE(f.error_code, "timeout");
  EXPECT_TRUE(fs::exists(f.workdir / "job.json"));

  // Two equal names without an ending: the fixed pose names keep the files apart, and no ending is
  // added.
  const auto scan = store.submit_multipose("scan", "x", "scan", "y");
  EXPECT_TRUE(fs::is_regular_file(scan->snapshot().workdir / "input" / "poseA"));
  EXPECT_TRUE(fs::is_regular_file(scan->snapshot().workdir / "input" / "poseB"));
  wait_finished(scan);

  const std::string url = "https://cad.onshape.com/documents/0/w/1/e/2";
  const auto onshape = store.submit_onshape(url);
  // There is no upload, so the address itself stands in as the file name, no input folder is made
  // and input_path finds nothing.
  EXPECT_EQ(onshape->snapshot().filename, url);
  EXPECT_FALSE(fs::exists(onshape->snapshot().workdir / "input"));
  const auto fo = wait_finished(onshape);
  EXPECT_EQ(fo.status, "error");  // no credentials in the test environment
  EXPECT_NE(fo.error_code, "timeout");
  EXPECT_FALSE(store.input_path(onshape->id()));
}

}  // namespace
}  // namespace kinemora::service
