// POST /jobs/{job_id}/ik: the joint positions that bring the tip of a
// finished job's URDF chain to the viewer's dragged point.
#include "kinemora/export/format_table.hpp"
#include "kinemora/kinematics/ik.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::web {
namespace {

// The body's "target" as numbers (numeric text counts); 422 for a body that
// has none or whose target is not a list of numbers.
std::vector<double> target_of(const RouteRequest& request) {
  const Json body = request.json_object_body();
  if (!body.contains("target")) throw validation_error("body", "target", "missing", "Field required");
  const Json& target = body.at("target");
  if (!target.is_array()) throw validation_error("body", "target", "list_type", "Input should be a valid list", target);
  std::vector<double> values;
  for (const Json& item : target) {
    std::optional<double> v;
    if (item.is_number()) v = item.get<double>();
    else if (item.is_string()) v = optional_float(item.get<std::string>());
    if (!v)
      throw validation_error("body", "target", "float_parsing", "Input should be a valid number", item);
    values.push_back(*v);
  }
  return values;
}

void ik(AppContext& app, const RouteRequest& request, httplib::Response& response) {
  const std::vector<double> target = target_of(request);
  const std::string& id = request.param("job_id");
  if (!app.store->get(id)) throw HttpError(404, "Unknown job id.");
  const auto urdf = app.store->artifact_path(id, formats::kUrdf);
  if (!urdf) throw HttpError(409, "Job has no exported URDF.");
  if (!kinematics::ik_available()) throw HttpError(501, "IK is not available on this server.");
  if (target.size() != 3) throw HttpError(400, "target must be [x, y, z].");
  std::vector<double> joints;
  try {
    joints = kinematics::solve_ik(*urdf, {target[0], target[1], target[2]});
  } catch (const std::exception& e) {
    throw HttpError(400, std::string("IK failed: ") + e.what());
  }
  json_response(response, Json{{"joints", joints}});
}

}  // namespace

void add_ik_routes(RouteTable& routes, AppContext& app) {
  routes.add({"POST", "/jobs/{job_id}/ik", 200, [&app](const RouteRequest& request, httplib::Response& response) {
                ik(app, request, response);
              }});
}

}  // namespace kinemora::web
