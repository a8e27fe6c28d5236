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
KINEMORA_WEB_ROUTES(segmentation)  // POST /segment, /paint, /jobs/{job_id}/segment-apply, /paint-apply
KINEMORA_WEB_ROUTES(review)   // POST /jobs/{job_id}/apply, /bulk; GET /queue, /wizard, /simulate
KINEMORA_WEB_ROUTES(edits)    // POST /jobs/{job_id}/joints/set, /sensors/add, /reorient, /motion[/trajectory]
// The job routes come last: "/jobs/{job_id}/files/{path:path}" is their widest pattern.
KINEMORA_WEB_ROUTES(jobs)     // POST /convert[/multipose|/onshape], /jobs/{job_id}/redo; GET /jobs, /jobs/{job_id}[/...]
