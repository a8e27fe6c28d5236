// The viewer's edits of a finished job, each re-exported by the store: one
// joint, a mounted sensor, a turn of the whole robot, captured limits and
// dragged-link trajectories.
#include "kinemora/web/job_requests.hpp"

namespace kinemora::web {
namespace {

// The body's "captures": a list of objects, not empty.
Json captures_of(const RouteRequest& r) {
  const Json body = r.json_object_body();
  if (!body.contains("captures")) throw validation_error("body", "captures", "missing", "Field required");
  const Json& captures = body.at("captures");
  if (!captures.is_array()) throw validation_error("body", "captures", "list_type", "Input should be a valid list", captures);
  // Types are checked before emptiness because the loop finds nothing to reject in an empty list:
  // {"captures": [3]} gives 422 with the offending 3, while {"captures": []} runs past the loop
  // and gives 400.
  for (const Json& c : captures)
    if (!c.is_object())
      throw validation_error("body", "captures", "dict_type", "Input should be a valid dictionary", c);
  if (captures.empty()) throw HttpError(400, "No motion captures provided.");
  return captures;
}

using Action = std::function<service::JobPtr(AppContext&, const RouteRequest&, const std::string&)>;

// Builds the handler the edit routes share. The failures and the action are copied into it because
// it outlives this call; `app` is held by reference, so it must live as long as the route table.
RouteHandler edit(AppContext& app, ActionFailures failures, bool capture, Action action) {
  return [&app, failures, capture, action](const RouteRequest& r, httplib::Response& res) {
    const std::string& id = r.param("job_id");
    service::JobPtr job;
    // The action has to succeed before anything is captured or answered: when it fails, run_action
    // throws, and the lines below, which use `job`, are not reached.
    run_action(failures, [&] { job = action(app, r, id); });
    // Runs outside run_action, so an error thrown here would not carry the edit's failure prefix.
    // The cloud pointer is null on a server without a cloud database.
    if (capture) capture_corrections(app.cloud.get(), *job);
    job_response(res, job);
  };
}

}  // namespace

void add_edits_routes(RouteTable& routes, AppContext& app) {
  routes.add({"POST", "/jobs/{job_id}/joints/set", 200,
              edit(app, {409, "Joint edit failed: "}, true, [](AppContext& a, const RouteRequest& r, const std::string& id) {
                // The body is read before the job is looked up, so a malformed body is reported
                // even for an unknown job. The 404 of known_job is an HttpError, which run_action
                // passes on without the prefix.
                const Json e = r.json_object_body();
                known_job(a, id);
                return a.store->set_joint(id, e);
              })});
  routes.add({"POST", "/jobs/{job_id}/sensors/add", 200,
              edit(app, {409, "Add sensor failed: "}, false, [](AppContext& a, const RouteRequest& r, const std::string& id) {
                const Json s = r.json_object_body();
                known_job(a, id);
                return a.store->add_sensor(id, s);
              })});
  routes.add({"POST", "/jobs/{job_id}/reorient", 200,
              edit(app, {400, "Reorient failed: "}, false, [](AppContext& a, const RouteRequest& r, const std::string& id) {
                const std::string axis = r.query_text("axis");
                // An absent `degrees` means a turn of 90.
                const double degrees = query_number(r, "degrees", 90.0);
                known_job(a, id);
                return a.store->reorient(id, axis, degrees);
              })});
  routes.add({"POST", "/jobs/{job_id}/motion", 200,
              edit(app, {409, "Motion apply failed: "}, true, [](AppContext& a, const RouteRequest& r, const std::string& id) {
                const Json c = captures_of(r);
                known_job(a, id);
                return a.store->set_motion(id, c);
              })});
  routes.add({"POST", "/jobs/{job_id}/motion/trajectory", 200,
              edit(app, {409, "Motion solve failed: "}, false, [](AppContext& a, const RouteRequest& r, const std::string& id) {
                const Json c = captures_of(r);
                known_job(a, id);
                return a.store->set_motion_trajectory(id, c);
              })});
}

}  // namespace kinemora::web
