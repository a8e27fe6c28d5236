// Read-only lookups for the upload form: robot templates, the archetype
// library and a free-text archetype match, a robot-class guess from names,
// and "robots like yours" from the robot index. Each reads only what its
// owner has cached; none touches a job.
#include "kinemora/retrieval/nearest.hpp"
#include "kinemora/review/templates.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/text.hpp"
#include "kinemora/web/app.hpp"

namespace kinemora::web {
namespace {

// Takes the class names in the order the keyword table yields them and appends "other" by hand, so
// the list is never empty and "other" closes it.
Json classes() {
  Json out = Json::array();
  for (const auto& [name, keywords] : schema::class_keywords()) out.push_back(name);
  out.push_back("other");
  return out;
}

// "q" is read without a fallback, so a request lacking it ends in 422 before any matching; "q="
// goes on as an empty text.
void archetypes_match(const RouteRequest& request, httplib::Response& response) {
  const std::string q = request.query_text("q");
  const auto [best, candidates] = schema::match_archetype(q);
  Json list = Json::array();
  for (const auto& c : candidates) list.push_back(schema::to_json(c));
  // The best match is tested before it is dereferenced; when there is none the answer carries
  // null, and an empty candidate list stays [].
  json_response(response, Json{{"query", q}, {"best", best ? schema::to_json(*best) : Json(nullptr)},
                               {"candidates", std::move(list)}});
}

// The first argument is left empty, so the guess rests on the words of "q" alone: "left arm" goes
// in as the two names "left" and "arm".
void classify(const RouteRequest& request, httplib::Response& response) {
  const std::string q = request.query_text("q");
  const schema::RobotClass guess = schema::classify_robot({}, split_utf8_whitespace(q));
  json_response(response, Json{{"query", q}, {"robot_class", guess.name}, {"confidence", guess.confidence},
                               {"classes", classes()}});
}

// Each parameter has a fallback, so a bare request is valid. A count that is present but not a
// whole number throws 422 from query_integer before retrieve runs.
void retrieve(const RouteRequest& request, httplib::Response& response) {
  retrieval::RetrieveParams p;
  p.robot_class = request.query_text("robot_class", "");
  p.tokens = request.query_text("tokens", "");
  p.movable = request.query_integer("movable", 0);
  p.revolute = request.query_integer("revolute", 0);
  p.prismatic = request.query_integer("prismatic", 0);
  p.continuous = request.query_integer("continuous", 0);
  p.k = request.query_integer("k", retrieval::kDefaultNearestK);
  json_response(response, retrieval::retrieve(p));
}

}  // namespace

void add_lookups_routes(RouteTable& routes, AppContext&) {
  routes.add({"GET", "/templates", 200, [](const RouteRequest&, httplib::Response& response) {
                json_response(response, Json{{"templates", review::list_templates()}});
              }});
  routes.add({"GET", "/archetypes", 200, [](const RouteRequest&, httplib::Response& response) {
                json_response(response, Json{{"archetypes", schema::list_archetypes()}});
              }});
  // Patterns must match the whole path, so "/archetypes" above does not catch this one and the
  // order of the two does not matter.
  routes.add({"GET", "/archetypes/match", 200, archetypes_match});
  routes.add({"GET", "/classify", 200, classify});
  routes.add({"GET", "/retrieve", 200, retrieve});
}

}  // namespace kinemora::web
