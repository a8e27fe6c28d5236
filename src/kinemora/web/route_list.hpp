// The route groups of the web application, one line each, in registration
// order: KINEMORA_WEB_ROUTES(id) names the function
// `void add_<id>_routes(RouteTable& routes, AppContext& app)` (app.hpp) that
// adds the group's routes, in a file of its own. A new group is that file and
// one line here; a route that must win over a wider pattern goes in a group
// above it. Included with KINEMORA_WEB_ROUTES defined by the includer; no
// include guard on purpose.
KINEMORA_WEB_ROUTES(health)   // GET /health
KINEMORA_WEB_ROUTES(lookups)  // GET /templates, /archetypes, /archetypes/match, /classify, /retrieve
KINEMORA_WEB_ROUTES(ik)       // POST /jobs/{job_id}/ik
