// GET /health: liveness, whether the deployment keeps its data across
// restarts, which learned model is active and which commit runs. The answer
// names the kind of the cloud database only, never its address.
#include "kinemora/web/app.hpp"
#include "kinemora/web/model_status.hpp"

namespace kinemora::web {
namespace {

// The deployment platform's commit variable, read before GIT_COMMIT.
constexpr const char* kPlatformCommitVariable = "RENDER_GIT_COMMIT";

Json database_kind(const std::string& url) {
  if (url.starts_with("sqlite")) return "sqlite";
  if (url.find("postgres") != std::string::npos) return "postgres";
  return "other";
}

Json health(const AppContext& app) {
  Json out = Json::object();
  out["status"] = "ok";
  out["jobs"] = app.store->list_jobs().size();
  out["cloud"] = app.cloud != nullptr;
  out["db"] = app.cloud ? database_kind(app.cloud->database_url()) : Json(nullptr);
  out["db_ephemeral"] = app.db_ephemeral ? Json(*app.db_ephemeral) : Json(nullptr);
  out["work_root_persistent"] = env_text(kWorkRootVariable).has_value();
  out["ml"] = ml_status();
  auto commit = env_text(kPlatformCommitVariable);
  if (!commit) commit = env_text("GIT_COMMIT");
  out["commit"] = commit ? commit->substr(0, 12) : std::string("unknown");
  return out;
}

}  // namespace

void add_health_routes(RouteTable& routes, AppContext& app) {
  routes.add({"GET", "/health", 200,
              [&app](const RouteRequest&, httplib::Response& response) { json_response(response, health(app)); }});
}

}  // namespace kinemora::web
