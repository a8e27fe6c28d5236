// The job routes: conversions submitted (one upload, two poses, an Onshape
// document, a re-run of a stored input), the job list and one job's record,
// a finished job's downloads, its formats, its physics preview and single
// output files for the viewer. Submissions answer 202 at once; how the
// conversion ends is read from the job, never from these answers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/net/url.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/security/paths.hpp"
#include "kinemora/web/job_requests.hpp"

namespace kinemora::web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOnshapeHost = "cad.onshape.com";

// The common start of every submission route, re-runs included. The routes set their own choices
// on top, and whatever they leave alone keeps the default of PipelineOptions.
pipeline::PipelineOptions submitted_options() {
  pipeline::PipelineOptions o;
  o.output.write_zip = true;
  o.record.write_review = true;
  o.record.log_dataset = false;
  return o;
}

// Sets the format's membership whatever the default was: switching off erases a format that
// PipelineOptions may list by default, and switching on one already present changes nothing.
// Formats not named here are left as they are.
void set_format(pipeline::PipelineOptions& o, const std::string& name, bool on) {
  if (on) o.output.formats.insert(name);
  else o.output.formats.erase(name);
}

// The side files a submission switches by name (the format table's
// selectable side files), in the order their query switches are read, so of
// two malformed switches the same one is reported first.
constexpr const char* kSideFormats[] = {formats::kSdf, formats::kUsd, formats::kMjcf, formats::kDrake, formats::kWorld};
// Ties the list to the format table at build time: each name must be a selectable side file, and
// the counts must agree. A sixth selectable entry in the table would give 6 against 5 and stop the
// build until kSideFormats has it too.
static_assert([] {
  std::size_t selectable = 0;
  for (const formats::FormatInfo& f : formats::kFormatTable) selectable += f.selectable_side_file() ? 1 : 0;
  for (const char* name : kSideFormats)
    if (!formats::format_info(name).selectable_side_file()) return false;
  return selectable == std::size(kSideFormats);
}());

// Reads all the options of /convert from the query. The first malformed switch throws 422 from
// here, before the store has been asked to submit anything, so a refused request leaves no job
// behind.
pipeline::PipelineOptions convert_options(const RouteRequest& r) {
  pipeline::PipelineOptions o = submitted_options();
  o.output.robot_name = query_optional_text(r, "name");
  o.collision.collision = query_bool(r, "collision", true);
  o.collision.collision_primitive = query_bool(r, "primitive_collision", true);
  o.input.normalize = query_bool(r, "normalize", true);
  o.collision.simplify_meshes = query_bool(r, "simplify", false);
  // The format's name is also the name of its query parameter, and an absent parameter means on. A
  // client therefore leaves a side file out by sending its name with a false value.
  for (const char* format : kSideFormats) set_format(o, format, query_bool(r, format, true));
  o.output.verify_roundtrip = true;
  o.output.template_id = query_optional_text(r, "template");
  o.derivation.robot_class = query_optional_text(r, "robot_class");
  // The vision model sends views of the upload to a hosted service: only a
  // request that asks for it turns it on, never a key found in the environment.
  o.derivation.vlm_assist = query_bool(r, "vlm", false);
  o.input.auto_segment_monolith = query_bool(r, "auto_segment", true);
  o.derivation.consolidate_subassemblies = query_bool(r, "consolidate_subassemblies", true);
  o.derivation.subassembly_gate_max_confidence = query_number(r, "subassembly_gate_max_confidence", 0.84);
  return o;
}

// Exactly 24 characters, each a digit or a lower-case a to f. An id written with upper-case
// letters is refused, as is one of 23 or 25 characters.
bool hex_id(std::string_view text) {
  return text.size() == 24 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

// The service host a document URL must name: ONSHAPE_API's when set.
std::string onshape_host() {
  // Read on each call. An unset or empty variable, or one that does not parse as an HTTP URL,
  // falls through to the public host instead of failing the request.
  if (const char* api = std::getenv("ONSHAPE_API"); api && *api)
    if (const auto parts = net::parse_http_url(api)) return parts->host;
  return kOnshapeHost;
}

// The non-empty components of a "/"-separated path.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // A missing slash makes find return npos, which min clamps to the path's length, so the last
  // component needs no special case. For "/a//b" the ends are 0, 2, 3 and 5: the first and third
  // pieces are empty and skipped, leaving "a" and "b". An empty path gives no components.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

// https://<host>/documents/<id>/<w|v|m>/<id>[/e/<id>], ids of 24 hex digits,
// no user part, no other port: the URL goes to a server that receives the
// deployment's credentials, so nothing else may steer where it points.
bool is_onshape_document_url(const std::string& url) {
  const auto parts = net::parse_http_url(url);
  if (!parts || parts->scheme != "https" || parts->has_userinfo || parts->port != 443) return false;
  // An exact comparison, so neither a subdomain nor a longer name that merely contains the host is
  // accepted.
  if (parts->host != onshape_host()) return false;
  const auto segments = split_path(parts->path);
  // Must come before the indexing below, which relies on at least four segments. Since split_path
  // drops empty components, a trailing slash does not change the count.
  if (segments.size() != 4 && segments.size() != 6) return false;
  if (segments[0] != "documents" || !hex_id(segments[1])) return false;
  if (segments[2] != "w" && segments[2] != "v" && segments[2] != "m") return false;
  if (!hex_id(segments[3])) return false;
  // With four segments the test ends here, so segments 4 and 5 are read when there are six.
  return segments.size() == 4 || (segments[4] == "e" && hex_id(segments[5]));
}

namespace {

// Doubles as the list of file types job_file may serve: a suffix without an entry is answered 404.
// Keys are lower case with their dot, as job_file looks them up. The static map lives on after the
// call, so iterators into it stay valid.
const std::map<std::string, std::string>& viewer_media() {
  static const std::map<std::string, std::string> media{
      {".urdf", "application/xml"}, {".stl", "model/stl"},          {".obj", "text/plain"},
      {".dae", "model/vnd.collada+xml"}, {".ply", "application/octet-stream"},
      {".gltf", "model/gltf+json"}, {".glb", "model/gltf-binary"}};
  return media;
}

// One download route. `kind` is the last part of its path, the key given to the store and the word
// used in its 404 message. The pointers are not owned; they refer to literals and format table
// entries, which outlive the handlers that copy this struct.
struct Artifact {
  const char* kind;
  const char* media_type;
};
// The package, every downloadable format of the format table, the review document.
std::vector<Artifact> artifacts() {
  std::vector<Artifact> out{{"package", "application/zip"}};
  for (const formats::FormatInfo& f : formats::kFormatTable)
    if (f.downloadable()) out.push_back({f.name, f.mime});
  out.push_back({"review", "application/json"});
  return out;
}

void artifact(AppContext& app, const std::string& id, const Artifact& a, httplib::Response& res) {
  // The status checks and the error text all work on this one local copy of the job's fields. A
  // failed job is told apart from an unfinished one first, so that the client sees the reason
  // instead of a plain status.
  const service::JobFields f = known_job(app, id)->snapshot();
  if (f.status == service::ERROR) throw HttpError(409, "Conversion failed: " + f.error.value_or(""));
  if (f.status != service::DONE) throw HttpError(409, "Job not ready (status: " + f.status + ").");
  const auto path = app.store->artifact_path(id, a.kind);
  if (!path) throw HttpError(404, std::string("No ") + a.kind + " artifact for this job.");
  file_response(res, read_text_file(*path), a.media_type, path->filename().string());
}

void job_file(AppContext& app, const RouteRequest& r, httplib::Response& res) {
  const service::JobFields f = known_job(app, r.param("job_id"))->snapshot();
  // The base is made absolute and its existing links are resolved, so that the joined target and
  // the relative path taken from it further down are measured from the real folder.
  const fs::path out = fs::weakly_canonical(fs::absolute(f.workdir / "out"));
  const std::string& path = r.param("path");
  std::vector<std::optional<std::string>> parts;
  // split_path drops a leading slash, so it is put back as a part of its own; otherwise "/etc/x"
  // would reach safe_join looking like the relative "etc/x". Components of ".." are passed on as
  // they are, for safe_join to judge.
  if (!path.empty() && path[0] == '/') parts.emplace_back("/");
  for (const std::string& piece : split_path(path))
    if (piece != ".") parts.emplace_back(piece);
  fs::path target;
  try {
    target = security::safe_join(out, parts);
  } catch (const std::invalid_argument&) {
    throw HttpError(403, "Path outside job directory.");
  }
  std::error_code ec;
  std::string suffix = target.extension().string();
  // Lowered to match the keys of viewer_media, so "Base.STL" is found under ".stl".
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto media = viewer_media().find(suffix);
  // The error_code overload turns a filesystem error into "not a regular file" instead of an
  // exception. A missing file and a type that is not served get the same 404.
  if (!fs::is_regular_file(target, ec) || media == viewer_media().end()) throw HttpError(404, "File not found.");
  // Opened inside the output folder, so a link planted after the check
  // above still cannot lead out.
  std::string bytes;
  try {
    // open_under takes the path relative to `out`, hence the conversion back from the joined
    // target. The descriptor belongs to `fd`, so it is released when a read fails and throws, too.
    const UniqueFd fd = open_under(out, target.lexically_relative(out).string(), O_RDONLY);
    char buffer[65536];
    // Zero marks the end of the file. A read may return fewer bytes than asked for, so exactly n
    // are appended, and one interrupted by a signal is tried again.
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot read " + target.string());
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const UnsafePathError&) {
    throw HttpError(403, "Path outside job directory.");
  }
  file_response(res, std::move(bytes), media->second);
}

void simspec(AppContext& app, const std::string& id, httplib::Response& res) {
  const service::JobFields f = known_job(app, id)->snapshot();
  // An empty robot name counts as not ready, since it would make the file name below just
  // ".simspec.json". With the name "arm" the file is out/arm.simspec.json in the job's work
  // folder.
  if (f.status != service::DONE || !f.robot_name || f.robot_name->empty()) throw HttpError(409, "Job not ready.");
  const fs::path file = f.workdir / "out" / (*f.robot_name + ".simspec.json");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw HttpError(404, "No simspec for this job.");
  json_response(res, parse_json(read_text_file(file)));
}

// The URLs are built in the same shape as the download routes registered from artifacts(), so the
// two must change together. `urls` starts as an object, so a job with no formats answers {} and
// not null.
void formats(AppContext& app, const std::string& id, httplib::Response& res) {
  const service::JobFields f = known_job(app, id)->snapshot();
  if (f.status != service::DONE) throw HttpError(409, "Job not ready (status: " + f.status + ").");
  const auto kinds = app.store->available_formats(id);
  Json urls = Json::object();
  for (const auto& kind : kinds) urls[kind] = "/jobs/" + id + "/" + kind;
  json_response(res, Json{{"formats", kinds}, {"urls", urls}});
}

}  // namespace

void add_jobs_routes(RouteTable& routes, AppContext& app) {
  routes.add({"POST", "/convert", 202,
              [&app](const RouteRequest& r, httplib::Response& res) {
                const auto& part = form_part(r, "file");
                // The upload is checked before convert_options reads the query, so a refused file
                // is reported ahead of a malformed switch.
                const std::string name = guarded_upload_name(part, "upload");
                job_response(res, app.store->submit(name, part.content, convert_options(r), Json::object()));
              },
              BodyCap::Upload});
  routes.add({"POST", "/convert/multipose", 202,
              [&app](const RouteRequest& r, httplib::Response& res) {
                // Both parts are looked up before either is checked, so a missing pose_b is told
                // before any complaint about the content of pose_a.
                const auto& a = form_part(r, "pose_a");
                const auto& b = form_part(r, "pose_b");
                const std::string name_a = guarded_upload_name(a, "poseA");
                const std::string name_b = guarded_upload_name(b, "poseB");
                pipeline::PipelineOptions o = submitted_options();
                o.output.robot_name = query_optional_text(r, "name");
                o.collision.collision = query_bool(r, "collision", true);
                o.collision.collision_primitive = query_bool(r, "primitive_collision", true);
                // Just the name and the two collision switches are read on this route; the side
                // format switches of /convert have no effect here.
                job_response(res, app.store->submit_multipose(name_a, a.content, name_b, b.content, o));
              },
              BodyCap::Upload});
  routes.add({"POST", "/convert/onshape", 202, [&app](const RouteRequest& r, httplib::Response& res) {
                const std::string url = r.query_text("url");
                pipeline::PipelineOptions o = submitted_options();
                o.output.robot_name = query_optional_text(r, "name");
                o.collision.collision = query_bool(r, "collision", true);
                // The gate in front of submit_onshape: a URL that fails it is never handed to the
                // store. The query options are read earlier, so a malformed `collision` answers
                // 422 even when the URL is wrong as well.
                if (!is_onshape_document_url(url)) throw HttpError(400, "Not an Onshape document URL.");
                job_response(res, app.store->submit_onshape(url, o));
              }});
  routes.add({"POST", "/jobs/{job_id}/redo", 202, [&app](const RouteRequest& r, httplib::Response& res) {
                // No known_job call comes first, so whenever the store gives no input path the
                // answer is 410, not 404.
                const auto input = app.store->input_path(r.param("job_id"));
                if (!input) throw HttpError(410, "The original file for this job is no longer available to re-run.");
                // A re-run is a fresh conversion with every output on; the
                // earlier job's choices are not carried over.
                pipeline::PipelineOptions o = submitted_options();
                o.collision.collision = true;
                o.collision.collision_primitive = true;
                o.input.normalize = true;
                for (const char* format : kSideFormats) set_format(o, format, true);
                o.output.verify_roundtrip = true;
                // The stored file's own name and bytes go through the same submit as a new upload,
                // so the answer describes the job submit returns.
                job_response(res, app.store->submit(input->filename().string(), read_text_file(*input), o,
                                                    Json::object()));
              }});

  routes.add({"GET", "/jobs", 200, [&app](const RouteRequest&, httplib::Response& res) {
                // Starts as an array, so a server without jobs answers an empty list and not null.
                Json jobs = Json::array();
                for (const auto& job : app.store->list_jobs()) jobs.push_back(job->public_dict());
                json_response(res, Json{{"jobs", jobs}});
              }});
  routes.add({"GET", "/jobs/{job_id}", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                job_response(res, known_job(app, r.param("job_id")));
              }});
  // Registers one route per artifact. The handler copies `a`, because the vector from artifacts()
  // is a temporary that is gone after the loop, long before a request arrives.
  for (const Artifact& a : artifacts())
    routes.add({"GET", std::string("/jobs/{job_id}/") + a.kind, 200,
                [&app, a](const RouteRequest& r, httplib::Response& res) { artifact(app, r.param("job_id"), a, res); }});
  routes.add({"GET", "/jobs/{job_id}/formats", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                formats(app, r.param("job_id"), res);
              }});
  routes.add({"GET", "/jobs/{job_id}/simspec", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                simspec(app, r.param("job_id"), res);
              }});
  routes.add({"GET", "/jobs/{job_id}/files/{path:path}", 200,
              [&app](const RouteRequest& r, httplib::Response& res) { job_file(app, r, res); }});
}

}  // namespace kinemora::web
