// The REST client's endpoint operations and the response cache, against the
// loopback fake (which checks every request's signature), in this process
// and in a second one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fake_document.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/onshape_api/onshape_api.hpp"
#include "onshape_env.hpp"
#include "support/run_command.hpp"

namespace kinemora::ingest::onshape_api {
namespace {

namespace fs = std::filesystem;
using namespace kinemora::testing::onshape_doc;
using kinemora::testing::kKeys;
using kinemora::testing::OnshapeEnv;
using kinemora::testing::OnshapeFake;
using kinemora::testing::SeenRequest;

// Drives a Client against a loopback server and checks which requests leave it, what it returns
// and what stays on disk. The fixture starts a fake that answers for one document and points the
// environment at it, and a Client made afterwards picks up that address and those keys. The tests
// set request counts against the files in the cache folder: a count that stays the same after a
// repeated call means the disk answered. Counts add up within a test, so the order of its calls
// matters. The paging test at the end uses fakes of its own.
const std::string kStl = std::string("binary stl\0\x01\xff", 14);

// Serves the document: metadata, elements, definitions and part data.
void serve(OnshapeFake& fake) {
  // This is the fallback for paths without a handler of their own, so a test can still take over
  // one path with on(). The size checks come before substr because on a shorter path the
  // subtraction would wrap around and substr would throw.
  fake.otherwise([](const SeenRequest& req, httplib::Response& res) {
    if (req.path == "/api/documents/" + kDid) {
      res.set_content("{\"defaultWorkspace\": {\"id\": \"" + kWid + "\"}, \"name\": \"arm\"}", "application/json");
    } else if (req.path.size() > 9 && req.path.substr(req.path.size() - 9) == "/elements") {
      res.set_content("[{\"type\": \"Assembly\", \"id\": \"" + kEid + "\"}]", "application/json");
    } else if (req.path.size() > 4 && req.path.substr(req.path.size() - 4) == "/stl") {
      // kStl is 14 bytes long: the 13 written in the literal, with a zero byte among them, plus
      // the literal's terminating zero. Code that treated the mesh as a C string would cut it
      // after 10 bytes.
      res.set_content(kStl, "application/octet-stream");
    } else {
      // The answer echoes the request path, so different endpoints give different answers, and its
      // fractions let a comparison after a trip through the cache cover floating-point values as
      // well.
      res.set_content("{\"path\": \"" + req.path + "\", \"mass\": [1.25e-3, 0.1]}", "application/json");
    }
  });
}

// The mask drops the file type bits and keeps the permissions together with the set-id and sticky
// bits, so a folder with an extra sticky bit would not compare equal to 0700.
int mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 07777);
}

// Counts the direct entries of a folder, whatever their names, so a temporary file left behind by
// a cache write would also upset the expected numbers. A folder that does not exist counts as
// empty.
std::size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class OnshapeClient : public OnshapeEnv {
 protected:
  void SetUp() override {
    OnshapeEnv::SetUp();
    serve(fake_);
    // The environment has to name the fake before a test body makes its first Client, because the
    // address and the keys are read at construction.
    use(fake_, kKeys);
  }
  // Needs at least one received request, since back() on an empty list is undefined.
  std::string last_target() { return fake_.checked().back().request.target; }
  void expect_all_verified() {
    for (const auto& c : fake_.checked()) EXPECT_EQ(c.problem, "") << c.request.target;
  }
  OnshapeFake fake_{kKeys};
};

TEST_F(OnshapeClient, OperationsAskForTheirEndpoints) {
  const Client c;
  const std::string d = kDid, w = kWid, v = kVid, m = kMid, e = kEid, l = kLink;
  using Op = std::function<void(const Client&)>;
  // Each case pairs a call with the exact target it must send. The first brace of a call holds the
  // arguments by position, the second those by name. Path parts and query values are escaped
  // differently: the part id "J/a+b c" becomes "J%2fa%2bb%20c" with lower-case digits, while
  // "Size=2" in the query becomes "Size%3D2". The id ".." is sent as "%2e%2e", so it cannot act as
  // a step up in the path.
  const std::vector<std::pair<Op, std::string>> cases = {
      {[&](const Client& c) { c.get_document({{d}, {}}); }, "/api/documents/" + d + "?"},
      {[&](const Client& c) { c.list_elements({{d, w, "w"}, {}}); }, "/api/documents/d/" + d + "/w/" + w + "/elements?"},
      {[&](const Client& c) { c.get_assembly({{d, v, e}, {{"wmv", "v"}}}); },
       "/api/assemblies/d/" + d + "/v/" + v + "/e/" + e +
           "?includeMateFeatures=true&includeMateConnectors=true&includeNonSolids=true&configuration=default"},
      {[&](const Client& c) { c.get_features({{d, m, e}, {{"wmv", "m"}, {"configuration", "Size=2"}}}); },
       "/api/assemblies/d/" + d + "/m/" + m + "/e/" + e + "/features?configuration=Size%3D2"},
      {[&](const Client& c) { c.matevalues({{d, w, e}, {}}); },
       "/api/assemblies/d/" + d + "/w/" + w + "/e/" + e + "/matevalues?configuration=default"},
      {[&](const Client& c) { c.part_studio_stl_m({{}, {{"did", d}, {"wmvid", m}, {"eid", e}, {"partid", "J/a+b c"}}}); },
       "/api/parts/d/" + d + "/m/" + m + "/e/" + e + "/partid/J%2fa%2bb%20c/stl?mode=binary&units=meter&configuration=default"},
      {[&](const Client& c) { c.part_studio_stl_m({{d, v, e}, {{"wmv", "v"}, {"linked_document_id", l}}}); },
       "/api/parts/d/" + d + "/v/" + v + "/e/" + e +
           "/partid//stl?mode=binary&units=meter&configuration=default&linkDocumentId=" + l},
      {[&](const Client& c) { c.part_get_metadata({{d, v, e, "JHD"}, {{"wmv", "v"}}}); },
       "/api/metadata/d/" + d + "/v/" + v + "/e/" + e + "/p/JHD?configuration=default"},
      {[&](const Client& c) { c.part_mass_properties({{d, m, e, ".."}, {{"linked_document_id", l}}}); },
       "/api/parts/d/" + d + "/m/" + m + "/e/" + e +
           "/partid/%2e%2e/massproperties?configuration=default&useMassPropertyOverrides=True&linkDocumentId=" + l},
      {[&](const Client& c) { c.standard_cont_mass_properties({{d, v, e, "JHD", l, "default"}, {}}); },
       "/api/parts/d/" + d + "/v/" + v + "/e/" + e +
           "/partid/JHD/massproperties?configuration=default&useMassPropertyOverrides=True&linkDocumentId=" + l +
           "&inferMetadataOwner=True"},
  };
  for (const auto& [call, target] : cases) {
    call(c);
    // The comparison covers the order of the query parameters and the bare "?" of a call without
    // any.
    EXPECT_EQ(last_target(), target);
  }
  expect_all_verified();
  const auto checked = fake_.checked();
  // The index is the position in the table above, which holds only because each case sends exactly
  // one request. Case 5 is the first mesh download and case 4 is matevalues.
  EXPECT_EQ(checked[5].request.header("Accept"), "*/*");  // the mesh download
  EXPECT_EQ(checked[4].request.header("Accept"), "application/json");
  EXPECT_EQ(c.part_studio_stl_m({{d, m, e, "P"}, {}}), kStl);
  // This repeats the first case's call, which has no tag parameter, so the stored answer is parsed
  // here.
  EXPECT_EQ(c.get_document({{d}, {}}).at("name"), "arm");
}

// Two kinds of refusal are told apart. A malformed value gives an OnshapeError with a message
// naming the parameter, while a call of the wrong shape, such as an absent, unknown, doubled or
// surplus argument, gives std::invalid_argument.
TEST_F(OnshapeClient, BadIdentifiersAreRefusedBeforeAnythingIsSentOrStored) {
  const Client c;
  const std::string d = kDid, v = kVid, e = kEid;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;  // empty: std::invalid_argument
  };
  // The values are chosen to miss the rule narrowly: the upper-case id has the right 24 digits in
  // the wrong case, and e.substr(1) has 23 valid ones.
  const std::vector<Case> cases = {
      {"upper-case id", [&] { c.get_document({{"0123456789ABCDEF01234567"}, {}}); },
       "Onshape document id 'did' must be 24 lower-case hexadecimal digits"},
      {"path in an id", [&] { c.get_document({{"../../../../etc/passwd/xx"}, {}}); },
       "Onshape document id 'did' must be 24 lower-case hexadecimal digits"},
      {"short element", [&] { c.get_assembly({{d, v, e.substr(1)}, {{"wmv", "v"}}}); },
       "Onshape element id 'eid' must be 24 lower-case hexadecimal digits"},
      {"state id", [&] { c.list_elements({{d, "w?x=1", "w"}, {}}); },
       "Onshape workspace, version or microversion id 'wid' must be 24 lower-case hexadecimal digits"},
      {"tag", [&] { c.get_features({{d, v, e}, {{"wmv", "x"}}}); },
       "Onshape document state 'wmv' must be \"w\", \"v\" or \"m\""},
      {"linked document", [&] { c.part_mass_properties({{d, v, e, "P"}, {{"linked_document_id", "x"}}}); },
       "Onshape document id 'linked_document_id' must be 24 lower-case hexadecimal digits"},
      {"absent id", [&] { c.get_document({{std::nullopt}, {}}); }, ""},
      {"missing id", [&] { c.get_assembly({{d, v}, {}}); }, ""},
      {"unknown name", [&] { c.get_document({{d}, {{"wmv", "v"}}}); }, ""},
      {"twice", [&] { c.get_document({{d}, {{"did", d}}}); }, ""},
      {"too many", [&] { c.get_document({{d, d}, {}}); }, ""},
  };
  for (const Case& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << k.what << ": accepted";
    } catch (const OnshapeError& err) {
      // An OnshapeError in a case that expects std::invalid_argument fails here too, because its
      // text is compared with the empty string. The other handler catches the reverse mix-up.
      EXPECT_EQ(std::string(err.what()), k.message) << k.what;
    } catch (const std::invalid_argument& err) {
      EXPECT_EQ(k.message, "") << k.what << ": " << err.what();
    }
  }
  EXPECT_TRUE(fake_.checked().empty());
  // Looking at the parent of the cache folder shows that not even the directories were made before
  // the arguments were checked.
  EXPECT_FALSE(fs::exists(dir_ / "home/.cache"));
}

// Whether a call is cached depends on how its tag is passed, not only on its value. The counters
// run on through both blocks, so each expected number includes the requests made before it.
TEST_F(OnshapeClient, CacheFollowsTheTagAndTheFormOfTheCall) {
  const std::string d = kDid, w = kWid, v = kVid, e = kEid;
  const std::string assembly = "/api/assemblies/d/" + d + "/v/" + v + "/e/" + e;
  const std::string workspace = "/api/assemblies/d/" + d + "/w/" + w + "/e/" + e;
  {
    const Client c;
    // Workspace: by default or by name, every call goes out and the disk is untouched.
    c.get_assembly({{d, w, e}, {}});
    c.get_assembly({{d, w, e}, {}});
    c.get_assembly({{d, w, e}, {{"wmv", "w"}}});
    c.get_assembly({{d, w, e}, {{"wmv", "w"}}});
    EXPECT_EQ(fake_.count(workspace), 4);
    EXPECT_FALSE(fs::exists(dir_ / "home/.cache"));
    // A version by position is not looked at: the declared default "w" decides.
    c.get_assembly({{d, v, e, "v"}, {}});
    c.get_assembly({{d, v, e, "v"}, {}});
    EXPECT_EQ(fake_.count(assembly), 2);
    EXPECT_FALSE(fs::exists(dir_ / "home/.cache"));
    // A version by name: one request; both answers equal.
    const Json first = c.get_assembly({{d, v, e}, {{"wmv", "v"}}});
    EXPECT_EQ(c.get_assembly({{d, v, e}, {{"wmv", "v"}}}), first);
    EXPECT_EQ(first.at("mass").at(0), 1.25e-3);
    // Two requests came from the positional calls above and one from the first call by name; the
    // second call by name added none.
    EXPECT_EQ(fake_.count(assembly), 3);
  }
  EXPECT_EQ(mode_of(dir_ / "home/.cache"), 0700);
  EXPECT_EQ(mode_of(cache_dir()), 0700);
  // This must hold before the next line takes the first entry, because an empty folder gives an
  // end iterator that cannot be dereferenced.
  ASSERT_EQ(files_in(cache_dir()), 1u);
  const fs::path entry = fs::directory_iterator(cache_dir())->path();
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(entry.filename().string().rfind("Client.get_assembly_", 0), 0u);
  EXPECT_EQ(entry.extension(), ".pkl");
  EXPECT_EQ(mode_of(entry), 0600);

  {
    const Client c;  // a second client finds the entry
    c.get_assembly({{d, v, e}, {{"wmv", "v"}}});
    EXPECT_EQ(fake_.count(assembly), 3);
    // An explicit default, or an argument by name, is another call.
    c.get_assembly({{d, v, e}, {{"wmv", "v"}, {"configuration", "default"}}});
    c.get_assembly({{d, v}, {{"eid", e}, {"wmv", "v"}}});
    // Both calls send the same request as the stored one, yet each goes out: 3 + 2 = 5. The entry
    // is keyed by the arguments as they were passed, not by the target they lead to.
    EXPECT_EQ(fake_.count(assembly), 5);
    // No tag parameter: cached on every call.
    c.get_document({{d}, {}});
    c.get_document({{d}, {}});
    c.standard_cont_mass_properties({{d, v, e, "P", d, "default"}, {}});
    c.standard_cont_mass_properties({{d, v, e, "P", d, "default"}, {}});
    EXPECT_EQ(fake_.count("/api/documents/" + d), 1);
    EXPECT_EQ(fake_.count("/api/parts/d/" + d + "/v/" + v + "/e/" + e + "/partid/P/massproperties"), 1);
    // Mesh bytes come back unchanged from the file.
    const CallArgs mesh{{d, v, e, "P"}, {{"wmv", "v"}}};
    // The first call fetches and the second reads the file, so comparing both with kStl covers the
    // network path as well as the stored form.
    EXPECT_EQ(c.part_studio_stl_m(mesh), kStl);
    EXPECT_EQ(c.part_studio_stl_m(mesh), kStl);
    EXPECT_EQ(fake_.count("/api/parts/d/" + d + "/v/" + v + "/e/" + e + "/partid/P/stl"), 1);
  }
  // Another account does not read this account's answers.
  set(access_, "ONSHAPE_ACCESS_KEY", "OtherKey");
  // The second fake accepts only the new key, and the home folder stays the same, so the earlier
  // entry for this document is still there to be found.
  OnshapeFake other({"OtherKey", kKeys.secret_key, ""});
  serve(other);
  set(api_, "ONSHAPE_API", other.base_url());
  Client(kDefaultStack).get_document({{d}, {}});
  EXPECT_EQ(other.count("/api/documents/" + d), 1);
  // The account switch above changed the key and the address together. Here the key part is equal,
  // which shows that the address alone changes the digest.
  EXPECT_NE(cache_digest({"https://a.example", "id"}, {{d}, {}}), cache_digest({"https://b.example", "id"}, {{d}, {}}));
  expect_all_verified();
}

// Follows one document call through a failed request, a stored answer, a damaged entry and an
// unusable home. The steps build on each other, as the handler fails only on its first request.
TEST_F(OnshapeClient, FailuresAreNeverCachedAndBadEntriesNeverHit) {
  const std::string d = kDid;
  // Counts the requests that reach the handler, so a value that stays at 2 further down proves
  // that the later failures happened without asking the server.
  int calls = 0;
  fake_.on("/api/documents/" + d, [&calls](const SeenRequest&, httplib::Response& res) {
    if (++calls == 1) {
      res.status = 503;
      res.set_content("busy", "text/plain");
    } else {
      res.set_content("{\"defaultWorkspace\": {\"id\": \"x\"}}", "application/json");
    }
  });
  // A shared cache folder someone left open is made private again.
  fs::create_directories(cache_dir());
  // This sets mode 0744, which the next cacheable call has to narrow to 0700 even though its
  // request fails.
  fs::permissions(cache_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const Client c;
  EXPECT_THROW(c.get_document({{d}, {}}), OnshapeError);
  EXPECT_EQ(files_in(cache_dir()), 0u);
  EXPECT_EQ(mode_of(cache_dir()), 0700);
  // The 503 left nothing behind, so the same call goes out again and gets the handler's second
  // answer.
  EXPECT_EQ(c.get_document({{d}, {}}).at("defaultWorkspace").at("id"), "x");
  EXPECT_EQ(files_in(cache_dir()), 1u);
  // An entry that is not in the cache's form fails the call instead of answering it.
  const fs::path entry = fs::directory_iterator(cache_dir())->path();
  write_text_atomic(entry, "cos\nsystem\n(S'echo hacked'\ntR.");
  EXPECT_THROW(c.get_document({{d}, {}}), std::runtime_error);
  // The damaged entry is not treated as a miss: the call throws and no third request is sent to
  // replace it.
  EXPECT_EQ(calls, 2);
  // An unusable home fails cacheable calls before any request; others still work.
  fs::remove_all(dir_ / "home");
  // With a regular file in place of the home folder, no directory can be created below it.
  dir_.write("home", "a file where the home folder should be");
  EXPECT_THROW(c.get_document({{d}, {}}), std::runtime_error);
  EXPECT_EQ(calls, 2);
  // The tag is passed by position, so this call does not use the cache and needs no home. An
  // exception here would fail the test.
  c.list_elements({{d, kWid, "w"}, {}});
}

// Runs the same probe program twice, one run after the other, against one fake and one home. What
// the second run does not ask for again must have come from files the first one wrote.
TEST_F(OnshapeClient, TwoProcessesShareTheCacheAsTheCallTableSays) {
  const std::string d = kDid, w = kWid, v = kVid, m = kMid, e = kEid;
  const auto first = kinemora::testing::run_command({KINEMORA_ONSHAPE_PROBE});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const auto second = kinemora::testing::run_command({KINEMORA_ONSHAPE_PROBE});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(second.out, first.out);  // the same answers, from the network or from disk
  // One line for each of the 11 rows of the table below.
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 11);

  // Requests over both processes: cached calls went out once, the others twice.
  const std::vector<std::pair<std::string, int>> table = {
      {"/api/documents/" + d, 1},                                      // no tag: always cached
      {"/api/documents/d/" + d + "/w/" + w + "/elements", 2},          // tag by position: never
      {"/api/documents/d/" + d + "/v/" + v + "/elements", 2},          // even for a version
      {"/api/assemblies/d/" + d + "/w/" + w + "/e/" + e, 2},           // "w" by name: never
      {"/api/assemblies/d/" + d + "/w/" + w + "/e/" + e + "/features", 2},
      {"/api/assemblies/d/" + d + "/v/" + v + "/e/" + e, 1},           // "v" by name: cached
      {"/api/assemblies/d/" + d + "/v/" + v + "/e/" + e + "/features", 1},
      {"/api/parts/d/" + d + "/m/" + m + "/e/" + e + "/partid/JHD/stl", 1},  // parts: always
      {"/api/parts/d/" + d + "/m/" + m + "/e/" + e + "/partid/JHD/massproperties", 1},
      {"/api/parts/d/" + d + "/v/" + v + "/e/" + e + "/partid/JKF/stl", 1},
      {"/api/parts/d/" + d + "/v/" + v + "/e/" + e + "/partid/JKF/massproperties", 1},
  };
  int total = 0;
  for (const auto& [path, count] : table) {
    EXPECT_EQ(fake_.count(path), count) << path;
    total += count;
  }
  // Seven rows at one request and four at two make 15. Comparing the sum with everything received
  // catches a request to a path that the table does not list.
  EXPECT_EQ(static_cast<int>(fake_.checked().size()), total);
  expect_all_verified();
  // One file for each of the seven rows with a count of 1; the four uncached calls leave none.
  EXPECT_EQ(files_in(cache_dir()), 7u);
}

}  // namespace
}  // namespace kinemora::ingest::onshape_api

namespace kinemora::ingest::onshape_api {
namespace {

using kinemora::testing::kKeys;
using kinemora::testing::OnshapeEnv;
using kinemora::testing::OnshapeFake;
using kinemora::testing::SeenRequest;

using OnshapePaging = OnshapeEnv;

TEST_F(OnshapePaging, PagesAreJoinedWithinTheOriginAndABound) {
  OnshapeFake fake(kKeys);
  OnshapeFake other(kKeys);
  const std::string base = fake.base_url();
  // Only the exact query "limit=2" gets the first page. Its link names offset twice, to show which
  // value the client keeps when it asks for the second page.
  fake.on("/api/list", [base](const SeenRequest& req, httplib::Response& res) {
    if (req.query == "limit=2") {
      res.set_content("{\"items\": [1, 2], \"next\": \"" + base + "/api/list?offset=2&limit=2&offset=9\"}",
                      "application/json");
    } else {
      res.set_content("{\"items\": [3], \"next\": null}", "application/json");
    }
  });
  fake.on("/api/loop", [base](const SeenRequest&, httplib::Response& res) {
    res.set_content("{\"items\": [0], \"next\": \"" + base + "/api/loop\"}", "application/json");
  });
  fake.on("/api/away", [to = other.base_url()](const SeenRequest&, httplib::Response& res) {
    res.set_content("{\"items\": [0], \"next\": \"" + to + "/api/away\"}", "application/json");
  });
  // A listing may also be a bare array without "items" and "next"; it then counts as a single
  // complete page.
  fake.json("/api/array", "[4, 5]");
  use(fake, kKeys);
  const Client c;
  EXPECT_EQ(c.request_all_pages("/api/list", {{"limit", "2"}}), Json::parse("[1, 2, 3]"));
  // The first offset wins and the order of the parameters is kept, so "offset=2&limit=2&offset=9"
  // goes out as "offset=2&limit=2".
  EXPECT_EQ(fake.checked().back().request.target, "/api/list?offset=2&limit=2");
  EXPECT_EQ(c.request_all_pages("/api/array"), Json::parse("[4, 5]"));
  try {
    c.request_all_pages("/api/loop", {}, 3);
    FAIL() << "an endless listing was followed";
  } catch (const OnshapeError& e) {
    EXPECT_EQ(std::string(e.what()), "Onshape API listing /api/loop has more than 3 pages");
  }
  // The limit counts pages fetched: the third page still has a link, and the call gives up without
  // a fourth request.
  EXPECT_EQ(fake.count("/api/loop"), 3);
  EXPECT_THROW(c.request_all_pages("/api/away"), OnshapeError);
  // The link is refused before anything is sent, so the second server receives no signed request.
  EXPECT_TRUE(other.checked().empty());
  for (const auto& checked : fake.checked()) EXPECT_EQ(checked.problem, "") << checked.request.target;
}

}  // namespace
}  // namespace kinemora::ingest::onshape_api
