// The review routes of a finished job: apply an edited review document
// (re-converted inside the request), the ranked review queue, the guided
// wizard, the bulk operators over the stored document and the physics
// screen of the current URDF.
#include "kinemora/web/job_requests.hpp"

namespace kinemora::web {

void add_review_routes(RouteTable& routes, AppContext& app) {
  routes.add({"POST", "/jobs/{job_id}/apply", 200,
              [&app](const RouteRequest& r, httplib::Response& res) {
                const auto& part = form_part(r, "file");
                if (part.content.empty()) throw HttpError(400, "Empty review upload.");
                const std::string& id = r.param("job_id");
                known_job(app, id);
                service::JobPtr job;
                run_action({409, "Apply failed: "}, [&] { job = app.store->apply(id, part.content); });
                capture_corrections(app.cloud.get(), *job);
                job_response(res, job);
              },
              BodyCap::Upload});
  const auto answer = [&app](Json (service::JobStore::*action)(const std::string&)) {
    return [&app, action](const RouteRequest& r, httplib::Response& res) {
      const std::string& id = r.param("job_id");
      known_job(app, id);
      Json body;
      run_action({}, [&] { body = ((*app.store).*action)(id); });
      json_response(res, body);
    };
  };
  routes.add({"GET", "/jobs/{job_id}/queue", 200, answer(&service::JobStore::review_queue)});
  routes.add({"GET", "/jobs/{job_id}/wizard", 200, answer(&service::JobStore::review_wizard)});
  routes.add({"GET", "/jobs/{job_id}/simulate", 200, answer(&service::JobStore::simulate_current)});
  routes.add({"POST", "/jobs/{job_id}/bulk", 200, [&app](const RouteRequest& r, httplib::Response& res) {
                const std::string op = r.query_text("operator");
                const auto source = query_optional_text(r, "source_child");
                const std::string& id = r.param("job_id");
                known_job(app, id);
                Json body;
                run_action({400, ""}, [&] { body = app.store->bulk_edit(id, op, source); });
                json_response(res, body);
              }});
}

}  // namespace kinemora::web
