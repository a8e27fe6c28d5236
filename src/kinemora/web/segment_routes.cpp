// Fused meshes split before the robot is built: a proposal job and its
// confirmed plan, a conversion along painted cut planes or face labels and
// the re-cut of a stored upload.
#include "kinemora/text.hpp"
#include "kinemora/web/job_requests.hpp"

namespace kinemora::web {
namespace {

// Counts null, false, 0, "", [] and {} as nothing given. Scalars and strings are tested one by one
// because the JSON type's own empty() is false for them. Only the outer value counts: [0] is not
// empty.
bool empty_value(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get<std::string>().empty();
  return v.empty();
}

// The planes as the store takes them: a JSON array's items; any other value
// is one item, which the conversion then refuses on the job.
std::optional<std::vector<Json>> planes_of(const Json& v) {
  // An empty array therefore becomes "no planes" and not a list of length zero.
  if (empty_value(v)) return std::nullopt;
  if (v.is_array()) return std::vector<Json>(v.begin(), v.end());
  return std::vector<Json>{v};
}

// Labels are whole numbers; anything else is refused before a job is made.
std::optional<std::vector<std::int64_t>> labels_of(const Json& v, int invalid_status) {
  // Only null means "no labels"; [] comes back as a list of length zero. The caller picks the
  // refusal status: 400 for a new paint job, 409 for a re-cut.
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) throw HttpError(invalid_status, "labels must be a JSON array of integers.");
  std::vector<std::int64_t> labels;
  for (const Json& item : v) {
    // Judged by JSON type and not by value, so 1.0 and true are refused although they could be
    // converted.
    if (!item.is_number_integer()) throw HttpError(invalid_status, "labels must be a JSON array of integers.");
    labels.push_back(item.get<std::int64_t>());
  }
  return labels;
}

// Form fields arrive as text. A blank or whitespace-only field gives the caller's blank value
// instead of a parse error; anything else that does not parse is a 400.
Json parse_field(const std::string& text, const Json& blank) {
  if (strip_ascii_whitespace(text).empty()) return blank;
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    throw HttpError(400, "planes/labels must be valid JSON arrays.");
  }
}

// Sets only the robot name, taken from the query and not from the form; the remaining options keep
// their defaults until the caller changes them.
pipeline::PipelineOptions named(const RouteRequest& r) {
  pipeline::PipelineOptions o;
  o.output.robot_name = query_optional_text(r, "name");
  return o;
}

}  // namespace

void add_segmentation_routes(RouteTable& routes, AppContext& app) {
  routes.add({"POST", "/segment", 202,
              [&app](const RouteRequest& r, httplib::Response& res) {
                const auto& part = form_part(r, "file");
                const std::string name = guarded_upload_name(part, "upload");
                job_response(res, app.store->submit_segment(name, part.content, named(r)));
              },
              BodyCap::Upload});
  routes.add({"POST", "/jobs/{job_id}/segment-apply", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                // The body is read before the job is looked up, so a malformed plan gets its 422
                // even when the job id is unknown.
                const Json plan = r.json_object_body();
                const std::string& id = r.param("job_id");
                known_job(app, id);
                service::JobPtr job;
                run_action({409, ""}, [&] { job = app.store->apply_segmentation(id, plan); });
                job_response(res, job);
              }});
  routes.add({"POST", "/paint", 202,
              [&app](const RouteRequest& r, httplib::Response& res) {
                const auto& part = form_part(r, "file");
                const std::string name = guarded_upload_name(part, "upload");
                // Both blank values, [] and null, count as empty below, so a form with neither
                // field filled ends in the 400. Labels of "[0]" alone are enough to pass.
                const Json planes = parse_field(form_text(r, "planes", "[]"), Json::array());
                const Json labels = parse_field(form_text(r, "labels", ""), nullptr);
                if (empty_value(planes) && empty_value(labels)) throw HttpError(400, "Provide cut planes or face labels.");
                pipeline::PipelineOptions o = named(r);
                o.output.write_zip = true;
                o.record.write_review = true;
                o.record.log_dataset = false;
                o.output.verify_roundtrip = true;
                // Tested for emptiness first, so labels of false, 0, "" or [] mean none here,
                // where labels_of alone would refuse the first three. A refusal is thrown before
                // submit_paint, so no job is made.
                const auto label_list = empty_value(labels) ? std::nullopt : labels_of(labels, 400);
                job_response(res, app.store->submit_paint(name, part.content, planes_of(planes), label_list, o));
              },
              BodyCap::Upload});
  routes.add({"POST", "/jobs/{job_id}/paint-apply", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                const Json body = r.json_object_body();
                // A key that is absent and one that is null both end up as null, which stands for
                // "not given" below.
                const Json planes = body.value("planes", Json());
                const Json labels = body.value("labels", Json());
                const std::string& id = r.param("job_id");
                known_job(app, id);
                std::optional<std::vector<Json>> plane_list;
                // Stricter than planes_of: only null leaves the list unset. An empty array reaches
                // repaint as a list of length zero, and 0 or "" as a list with that one item.
                if (!planes.is_null())
                  plane_list = planes.is_array() ? std::vector<Json>(planes.begin(), planes.end()) : std::vector<Json>{planes};
                // Checked after known_job, so an unknown job is reported ahead of bad labels, and
                // before repaint, so bad labels never reach the store.
                const auto label_list = labels_of(labels, 409);
                service::JobPtr job;
                run_action({409, ""}, [&] { job = app.store->repaint(id, plane_list, label_list); });
                job_response(res, job);
              }});
}

}  // namespace kinemora::web
