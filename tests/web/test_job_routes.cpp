// The job routes through a real loopback client: a generated arm uploaded,
// polled to "done" and downloaded (its package's URDF read by check_urdf,
// its physics preview by python3's strict json), the viewer's files guarded
// against traversal, a resumed download answered with its part, the review
// and edit routes' refusals, and a finished job still downloadable after the
// application restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/web/job_requests.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/two_link_arm.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "web/served_app.hpp"

namespace kinemora::web {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::run_command;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
using testing::ServedApp;

// Writes the mesh to arm.obj in the scratch directory and returns the file's text; a later call
// with the same directory reuses that path.
std::string arm_obj(const fs::path& scratch) {
  return read_text_file(kinemora::testing::write_obj(scratch / "arm.obj", kinemora::testing::two_link_arm(32)));
}

// The multipart item takes content before filename. Both are strings, so swapping them would still
// compile. The name is passed on untouched, which lets tests send empty names or control
// characters.
httplib::Result upload(httplib::Client& client, const std::string& path, const std::string& filename,
                       const std::string& content, const std::string& field = "file") {
  return client.Post(path.c_str(), httplib::MultipartFormDataItems{{field, content, filename, "application/octet-stream"}});
}

// The temporary stream closes at the end of the statement, so the data is on disk before an
// external command opens the file. Binary mode keeps zip bytes unchanged.
void put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A failed request gives null instead of dereferencing an empty result. In wait_done that null
// matches neither end state, so polling simply goes on.
Json body_of(const httplib::Result& res) { return res ? parse_json(res->body) : Json(); }

// Polls every 100 ms and returns on "done" or "error". After three minutes it gives back the last
// answer seen instead of failing, so callers have to check the status themselves.
Json wait_done(httplib::Client& client, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  Json job;
  while (std::chrono::steady_clock::now() < deadline) {
    job = body_of(client.Get(("/jobs/" + id).c_str()));
    if (job["status"] == "done" || job["status"] == "error") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return job;
}

// An arm converted through POST /convert, shared by the tests of this file.
class JobRoutes : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built. Its one conversion serves the whole
  // suite, so a test that alters the arm job or its output directory has to leave it usable for
  // the next.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    rate_ = new ScopedEnv(kRateLimitVariable, "0");
    served_ = new ServedApp(create_app(dir_->path() / "jobs", 2));
    auto client = served_->client();
    const auto res = upload(*client, "/convert", "arm.obj", arm_obj(dir_->path()));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
    const Json queued = parse_json(res->body);
    EXPECT_EQ(queued["kind"], "convert");
    EXPECT_EQ(queued["id"].get<std::string>().size(), 12u);
    arm_id_ = queued["id"];
    const Json done = wait_done(*client, arm_id_);
    ASSERT_EQ(done["status"], "done") << done.dump();
  }
  // Reverse order of creation: the server must be gone before the directory holding its jobs is
  // removed.
  static void TearDownTestSuite() {
    delete served_;
    delete rate_;
    delete dir_;
  }
  static inline TempDir* dir_ = nullptr;
  static inline ScopedEnv* rate_ = nullptr;
  static inline ServedApp* served_ = nullptr;
  static inline std::string arm_id_;
  // Initialised for each test object, so tests share the server but not a connection. It relies on
  // served_ having been set by SetUpTestSuite.
  std::unique_ptr<httplib::Client> client_ = served_->client();
  std::string job(const std::string& rest = "") const { return "/jobs/" + arm_id_ + rest; }
};

TEST_F(JobRoutes, PackageUrdfPassesCheckUrdfAndSimspecIsStrictJson) {
  const auto pkg = client_->Get(job("/package").c_str());
  ASSERT_TRUE(pkg);
  ASSERT_EQ(pkg->status, 200) << pkg->body;
  EXPECT_EQ(pkg->get_header_value("Content-Type"), "application/zip");
  // The archive takes its name from the upload: arm.obj becomes arm.zip.
  EXPECT_EQ(pkg->get_header_value("Content-Disposition"), "attachment; filename=\"arm.zip\"");
  const fs::path zip = dir_->path() / "arm.zip";
  const fs::path unpacked = dir_->path() / "unpacked";
  put(zip, pkg->body);
  // Python's zipfile raises on a damaged archive or a wrong checksum, which shows up here as a
  // non-zero exit code.
  ASSERT_EQ(run_command({"/usr/bin/python3", "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                         zip.string(), unpacked.string()})
                .exit_code,
            0);
  std::vector<fs::path> urdfs;
  for (const auto& e : fs::recursive_directory_iterator(unpacked))
    if (e.path().extension() == ".urdf") urdfs.push_back(e.path());
  // Without this check an archive holding no URDF would pass, as the loop below would have nothing
  // to test.
  ASSERT_FALSE(urdfs.empty());
  for (const auto& urdf : urdfs) EXPECT_EQ(run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0) << urdf;  // CU

  // Python's json accepts a bare NaN by default, so the script has to install a hook that raises.
  // An uncaught exception or a failed assert ends the interpreter with a non-zero code.
  const auto spec = client_->Get(job("/simspec").c_str());
  ASSERT_TRUE(spec);
  ASSERT_EQ(spec->status, 200) << spec->body;
  const fs::path spec_file = dir_->path() / "simspec.json";
  put(spec_file, spec->body);
  // PYJ: NaN or Infinity would be refused by parse_constant.
  EXPECT_EQ(run_command({"/usr/bin/python3", "-c",
                         "import json, sys\n"
                         "def bad(c): raise ValueError(c)\n"
                         "d = json.load(open(sys.argv[1]), parse_constant=bad)\n"
                         "assert d['schema'] == 'kinemora.simspec/1', d.get('schema')\n",
                         spec_file.string()})
                .exit_code,
            0);

  // The urls entry must be a path the client can request as it stands; the download below fetches
  // that same path.
  const Json formats = body_of(client_->Get(job("/formats").c_str()));
  ASSERT_FALSE(formats["formats"].empty());
  EXPECT_EQ(formats["formats"][0], "urdf");
  EXPECT_EQ(formats["urls"]["urdf"], job("/urdf"));
  const auto urdf = client_->Get(job("/urdf").c_str());
  ASSERT_TRUE(urdf);
  EXPECT_EQ(urdf->status, 200);
  EXPECT_NE(urdf->body.find("<robot"), std::string::npos);
}

TEST_F(JobRoutes, AResumedDownloadGetsThePartialAnswerAndJoinsToTheWholeFile) {
  const auto whole = client_->Get(job("/package").c_str());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  // The range request below starts at byte 100, which must lie inside the file.
  ASSERT_GT(whole->body.size(), 100u);
  const std::string total = std::to_string(whole->body.size());
  // A download cut after 100 bytes asks for the rest, as curl -C and browsers do.
  const auto rest = client_->Get(job("/package").c_str(), {{"Range", "bytes=100-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206) << "a 200 would tell the client the rest is the whole file";
  // Range ends are inclusive while the total is a count: a file of 500 bytes would give "bytes
  // 100-499/500".
  EXPECT_EQ(rest->get_header_value("Content-Range"), "bytes 100-" + std::to_string(whole->body.size() - 1) + "/" + total);
  // The two requests must draw on identical bytes. An archive rebuilt with other contents or
  // timestamps between them would not join up.
  EXPECT_EQ(whole->body.substr(0, 100) + rest->body, whole->body);
  // Positions 0 to 9 inclusive make ten bytes. This also covers the viewer's file route, not just
  // the package.
  const auto viewer = client_->Get(job("/files/arm.urdf").c_str(), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->status, 206);
  EXPECT_EQ(viewer->body.size(), 10u);
  // Positions count from 0, so a start equal to the size is one past the last byte and no part of
  // the range can be served.
  const auto beyond = client_->Get(job("/package").c_str(), {{"Range", "bytes=" + total + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

TEST_F(JobRoutes, ViewerFilesStayInsideTheJobsOutput) {
  const fs::path out = served_->app().store().get(arm_id_)->snapshot().workdir / "out";
  const fs::path secret = dir_->path() / "secret.urdf";
  put(secret, "<robot name='secret'/>");
  // The link itself lies inside the output directory and has an extension that is served, so a
  // check of the requested path alone would let it through. The 403 depends on following the link
  // to its target.
  fs::create_symlink(secret, out / "link_out.urdf");
  put(dir_->path() / "jobs" / "outside.stl", "solid leaked\n");

  // Shows that the route does serve a regular file; otherwise one that refused everything would
  // pass the cases below.
  const auto ok = client_->Get(job("/files/arm.urdf").c_str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/xml");

  // Traversal paths may get either status, as both withhold the file. The link has to give 403,
  // while a missing file and the review document give 404.
  struct Case {
    std::string path;
    std::vector<int> allowed;
  };
  for (const Case& c : {Case{"..%2f..%2foutside.stl", {403, 404}}, Case{"../../outside.stl", {403, 404}},
                        Case{"%2e%2e/%2e%2e/outside.stl", {403, 404}}, Case{"%2fetc%2fpasswd", {403, 404}},
                        Case{"/" + secret.string(), {403, 404}}, Case{"link_out.urdf", {403}},
                        Case{"arm.review.json", {404}}, Case{"nothing.stl", {404}}}) {
    const auto res = client_->Get(job("/files/" + c.path).c_str());
    ASSERT_TRUE(res) << c.path;
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), res->status), c.allowed.end())
        << c.path << " -> " << res->status << " " << res->body;
    // The word is in the outside file's name as well as its contents, so a refusal may neither
    // quote the requested path nor name the link's target.
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << c.path;
    EXPECT_EQ(res->body.find("leaked"), std::string::npos) << c.path;
  }
  // The output directory belongs to the shared arm job, so the link must not remain for later
  // tests.
  fs::remove(out / "link_out.urdf");
}

TEST_F(JobRoutes, RefusalsAnswerTheirStatusAndDetail) {
  // Twelve characters, the same length as a real id, so the request is refused because the job
  // does not exist and not for a malformed length.
  const std::string unknown = "/jobs/0123456789ab";
  struct Case {
    std::string method, path;
    int status;
    std::string detail;  // empty: not compared
  };
  const std::string capture = R"({"captures": []})";
  // The table also fixes the order of checks: an empty capture list gives 400 even for an unknown
  // job, so the body is judged before the job is looked up. Redo of an unknown job answers 410,
  // not 404. Operator names are case-sensitive, and an address that carries the service's host
  // name only in its query is refused.
  for (const Case& c : {
           Case{"GET", unknown, 404, "Unknown job id."},
           Case{"GET", unknown + "/package", 404, "Unknown job id."},
           Case{"GET", unknown + "/files/a.urdf", 404, "Unknown job id."},
           Case{"GET", unknown + "/queue", 404, "Unknown job id."},
           Case{"POST", unknown + "/redo", 410, "The original file for this job is no longer available to re-run."},
           Case{"POST", unknown + "/joints/set", 404, "Unknown job id."},
           Case{"POST", unknown + "/motion", 400, "No motion captures provided."},
           Case{"POST", job("/motion"), 400, "No motion captures provided."},
           Case{"POST", job("/joints/set"), 404, "no joint '' -> 'no_such_link' in this robot"},
           Case{"POST", job("/bulk?operator=Merge_Fasteners"), 400, "unknown bulk operator 'Merge_Fasteners'"},
           Case{"POST", job("/bulk"), 422, ""},
           Case{"POST", job("/reorient?axis=x&degrees=ninety"), 422, ""},
           Case{"POST", job("/segment-apply"), 409, "job " + arm_id_ + " is not a segmentation job"},
           Case{"POST", job("/paint-apply"), 409, ""},
           Case{"POST", "/convert/onshape?url=https%3A%2F%2Fevil.example%2F%3Fu%3Dcad.onshape.com", 400, "Not an Onshape document URL."},
       }) {
    const bool motion = c.path.ends_with("/motion");
    // The joint body names a child but no parent, which is why the expected message shows an empty
    // parent: '' -> 'no_such_link'.
    const std::string body = motion ? capture : c.path.ends_with("joints/set") ? R"({"child": "no_such_link"})" : "{}";
    const auto res = c.method == "GET" ? client_->Get(c.path.c_str())
                                       : client_->Post(c.path.c_str(), body, "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << ": " << res->body;
    if (!c.detail.empty()) {
      EXPECT_EQ(parse_json(res->body)["detail"], c.detail) << c.path;
    }
  }
  // "maybe" is no boolean word. Here detail is a list of entries giving the place of the bad
  // value, unlike the plain strings compared above.
  const auto bad_bool = upload(*client_, "/convert?collision=maybe", "arm.obj", "v 0 0 0\n");
  ASSERT_TRUE(bad_bool);
  EXPECT_EQ(bad_bool->status, 422);
  const Json detail = parse_json(bad_bool->body)["detail"];
  EXPECT_EQ(detail[0]["type"], "bool_parsing");
  EXPECT_EQ(detail[0]["loc"], Json::array({"query", "collision"}));
  // An empty name has no extension either and is answered 415, not the 400 given below to names
  // that cannot be stored.
  const auto no_name = upload(*client_, "/convert", "", "v 0 0 0\n");
  ASSERT_TRUE(no_name);
  EXPECT_EQ(no_name->status, 415) << no_name->body;
  // Names the store cannot keep are the client's mistake, on every upload route.
  for (const auto& [route, name] : std::vector<std::pair<std::string, std::string>>{
           {"/convert", std::string("arm\0.obj", 8)}, {"/convert", std::string(252, 'a') + ".obj"},
           {"/segment", std::string(300, 'b') + ".obj"}, {"/convert", "arm\x1b.obj"}}) {
    // The explicit length 8 keeps the zero byte inside the first name, which would otherwise end
    // at "arm". 252 letters plus ".obj" make 256 characters, one above the usual limit of 255
    // bytes for a file name. The names keep their .obj ending, so the refusal concerns the name
    // and not the type.
    const auto res = upload(*client_, route, name, "v 0 0 0\n");
    ASSERT_TRUE(res) << route;
    EXPECT_EQ(res->status, 400) << route << " " << name.size() << ": " << res->body;
    EXPECT_NE(parse_json(res->body)["detail"].get<std::string>().find("Upload file name"), std::string::npos);
  }
  // The job is unknown too, yet the answer is 400 rather than 404: the empty upload is noticed
  // first.
  const auto empty_review = upload(*client_, unknown + "/apply", "r.json", "");
  ASSERT_TRUE(empty_review);
  EXPECT_EQ(empty_review->status, 400);
  EXPECT_EQ(parse_json(empty_review->body)["detail"], "Empty review upload.");
  // The mesh is a complete arm, so what is refused is the lack of planes or labels.
  const auto no_cut = upload(*client_, "/paint", "arm.obj", arm_obj(dir_->path()));
  ASSERT_TRUE(no_cut);
  EXPECT_EQ(no_cut->status, 400);
  EXPECT_EQ(parse_json(no_cut->body)["detail"], "Provide cut planes or face labels.");
  // The single job is the suite's arm. The count holds because tests run in the order they are
  // declared and those that add jobs to this store come later; a new test that uploads
  // successfully belongs below this one.
  EXPECT_EQ(served_->app().store().list_jobs().size(), 1u) << "a refused request made a job";
}

TEST_F(JobRoutes, ReviewRoutesAnswerAFinishedJob) {
  const Json queue = body_of(client_->Get(job("/queue").c_str()));
  EXPECT_TRUE(queue.contains("ranked")) << queue.dump();
  const Json wizard = body_of(client_->Get(job("/wizard").c_str()));
  EXPECT_TRUE(wizard.contains("steps")) << wizard.dump();
  // The lower-case spelling of the operator refused above is accepted, and an empty body is enough
  // because the operator travels in the query.
  const Json bulk = body_of(client_->Post(job("/bulk?operator=merge_fasteners").c_str(), "", "application/json"));
  EXPECT_EQ(bulk["operator"], "merge_fasteners");
  // The store's own document applied back converts again and stays done.
  const auto review = client_->Get(job("/review").c_str());
  ASSERT_TRUE(review);
  ASSERT_EQ(review->status, 200);
  // Apply reports the final status in its own answer, so there is no polling with wait_done here.
  const auto applied = upload(*client_, job("/apply"), "arm.review.json", review->body);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->status, 200) << applied->body;
  EXPECT_EQ(parse_json(applied->body)["status"], "done");
}

TEST_F(JobRoutes, ApplyOfAnotherJobsReviewIs409) {
  // A second upload of the same arm: same robot name, another stored input.
  const auto res = upload(*client_, "/convert?vlm=false", "arm.obj", arm_obj(dir_->path()));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 202);
  const std::string other = parse_json(res->body)["id"];
  // The review fetched next should come from a completed conversion.
  ASSERT_EQ(wait_done(*client_, other)["status"], "done");
  const auto review = client_->Get(("/jobs/" + other + "/review").c_str());
  ASSERT_TRUE(review);
  // The arm accepts its own review in the test above, so the 409 comes from mixing two jobs and
  // not from the document's form. Matching robot names are not enough to let it through.
  const auto applied = upload(*client_, job("/apply"), "arm.review.json", review->body);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->status, 409) << applied->body;
  // The redo is a new job of its own.
  const auto redo = client_->Post(job("/redo").c_str());
  ASSERT_TRUE(redo);
  EXPECT_EQ(redo->status, 202) << redo->body;
  // The redo is not waited for, so it may still be converting when the next test starts.
  EXPECT_NE(parse_json(redo->body)["id"], arm_id_);
}

TEST_F(JobRoutes, UploadsRecordTheirOptionsAndKind) {
  const std::string obj = arm_obj(dir_->path());
  struct Case {
    std::string path;
    httplib::MultipartFormDataItems items;
    std::string kind;
  };
  for (const Case& c : {Case{"/convert?simplify=YES&subassembly_gate_max_confidence=0.5",
                             {{"file", obj, "arm.obj", ""}}, "convert"},
                        Case{"/segment", {{"file", obj, "arm.obj", ""}}, "segment"},
                        Case{"/paint", {{"file", obj, "arm.obj", ""}, {"planes", R"([{"axis": "x", "t": 0.5}])", "", ""}},
                             "paint"}}) {
    const auto res = client_->Post(c.path.c_str(), c.items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << c.path << ": " << res->body;
    const Json job = parse_json(res->body);
    EXPECT_EQ(job["kind"], c.kind) << c.path;
    EXPECT_FALSE(job.contains("segmentation")) << c.path;
    // The options are read from the store's own snapshot, which shows what the job will run with
    // instead of what the answer chose to repeat.
    const auto fields = served_->app().store().get(job["id"])->snapshot();
    ASSERT_TRUE(fields.options) << c.path;
    if (c.kind == "convert") {
      // The vision model stays off unless asked for, key or no key.
      EXPECT_EQ(fields.options->at("vlm_assist"), false);
      // The query's "simplify" is stored under simplify_meshes, and the upper-case YES has been
      // read as true.
      EXPECT_EQ(fields.options->at("simplify_meshes"), true);
      // 0.5 has an exact binary form, so comparing for equality is sound here.
      EXPECT_EQ(fields.options->at("subassembly_gate_max_confidence"), 0.5);
    }
    // Leaving the queue is all that is asked, so a job that ends in "error" passes as well. The
    // wait also lets the job finish before the suite is torn down.
    EXPECT_NE(wait_done(*client_, job["id"])["status"], "queued") << c.path;
  }
}

TEST(JobRoutesRestart, AFinishedJobIsStillDownloadableAfterARestart) {
  ScopedEnv rate(kRateLimitVariable, "0");
  TempDir dir;
  std::string id;
  {
    ServedApp served(create_app(dir / "jobs", 1));
    auto client = served.client();
    // Five optional outputs are switched off with four spellings of false: "false", "0", "off" and
    // "no". The formats list must then hold urdf alone, so a spelling read as true would show up
    // as an extra entry.
    const auto res = upload(*client, "/convert?sdf=false&usd=0&mjcf=off&drake=no&world=false", "arm.obj", arm_obj(dir.path()));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 202) << res->body;
    id = parse_json(res->body)["id"];
    ASSERT_EQ(wait_done(*client, id)["status"], "done");
    const Json formats = body_of(client->Get(("/jobs/" + id + "/formats").c_str()));
    EXPECT_EQ(formats["formats"], Json::array({"urdf"})) << formats.dump();
    // A format that was switched off is answered as a missing artifact under its own name, not as
    // an unknown route.
    const auto sdf = client->Get(("/jobs/" + id + "/sdf").c_str());
    ASSERT_TRUE(sdf);
    EXPECT_EQ(sdf->status, 404);
    EXPECT_EQ(parse_json(sdf->body)["detail"], "No sdf artifact for this job.");
  }
  // The first server ended with the block above, so this one can know of the job only through what
  // was left in the same directory.
  ServedApp again(create_app(dir / "jobs", 1));
  auto client = again.client();
  // The listing starts empty after a restart. Asking for the package by id brings the job back
  // from disk, after which the listing holds one entry, so the order of these requests matters.
  EXPECT_EQ(body_of(client->Get("/jobs"))["jobs"], Json::array());
  const auto pkg = client->Get(("/jobs/" + id + "/package").c_str());
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->status, 200);
  // Zip archives begin with the letters PK, which tells a real package from an error text.
  EXPECT_EQ(pkg->body.substr(0, 2), "PK");
  EXPECT_EQ(body_of(client->Get("/jobs"))["jobs"].size(), 1u);
}

TEST(OnshapeUrl, OnlyDocumentsOfTheServiceHostPass) {
  const std::string id(24, 'a');
  const std::string doc = "https://cad.onshape.com/documents/" + id + "/w/" + id;
  // The refused addresses each break one thing: plain http, a longer host that merely begins with
  // the right one, a user name, a port, "x" in place of "w", dot segments, an id with a wrong
  // letter, and the host appearing only in the query. Dropping one character and adding "Z" keeps
  // that id at 24, so it fails for the letter and not for its length.
  for (const auto& [url, ok] : std::vector<std::pair<std::string, bool>>{
           {doc, true},
           {doc + "/e/" + id, true},
           {"http://cad.onshape.com/documents/" + id + "/w/" + id, false},
           {"https://cad.onshape.com.evil.example/documents/" + id + "/w/" + id, false},
           {"https://user@cad.onshape.com/documents/" + id + "/w/" + id, false},
           {"https://cad.onshape.com:8443/documents/" + id + "/w/" + id, false},
           {"https://cad.onshape.com/documents/" + id + "/x/" + id, false},
           {"https://cad.onshape.com/documents/../../api/" + id + "/w/" + id, false},
           {"https://cad.onshape.com/documents/" + id.substr(1) + "Z/w/" + id, false},
           {"https://evil.example/?u=cad.onshape.com", false}})
    EXPECT_EQ(is_onshape_document_url(url), ok) << url;
}

}  // namespace
}  // namespace kinemora::web
