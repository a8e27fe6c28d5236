#include "kinemora/ingest/collada_nodes.hpp"

#include <cstring>
#include <map>
#include <vector>

#include <pugixml.hpp>

namespace kinemora::ingest {
namespace {

bool is_named(const pugi::xml_node& n, const char* local) {
  const char* name = n.name();
  const char* colon = std::strrchr(name, ':');
  return std::strcmp(colon ? colon + 1 : name, local) == 0;
}

}  // namespace

std::optional<std::string> collada_node_cycle(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_minimal)) return std::nullopt;
  // Every <node> in document order, each with the nodes it holds: its child
  // nodes by index, its instances by id (resolved once all ids are known).
  std::vector<std::string> label;
  std::vector<std::vector<std::size_t>> children;
  std::vector<std::vector<std::string>> instances;
  std::map<std::string, std::size_t> by_id;
  struct Pending {
    pugi::xml_node element;
    std::size_t owner;  // the nearest enclosing node, or npos
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Pending> stack{{doc.document_element(), kNone}};
  while (!stack.empty()) {
    const Pending top = stack.back();
    stack.pop_back();
    std::size_t owner = top.owner;
    if (is_named(top.element, "node")) {
      const std::size_t self = label.size();
      const std::string id = top.element.attribute("id").value();
      label.push_back(id.empty() ? "node #" + std::to_string(self + 1) : id);
      children.emplace_back();
      instances.emplace_back();
      if (!id.empty()) by_id.emplace(id, self);
      if (owner != kNone) children[owner].push_back(self);
      owner = self;
    } else if (is_named(top.element, "instance_node") && owner != kNone) {
      const std::string url = top.element.attribute("url").value();
      if (url.size() > 1 && url[0] == '#') instances[owner].push_back(url.substr(1));
    }
    // Children pushed last-first, so they are met in document order.
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node c = top.element.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, owner});
  }
  std::vector<std::vector<std::size_t>> holds = children;
  for (std::size_t i = 0; i < instances.size(); ++i)
    for (const auto& id : instances[i])
      if (const auto it = by_id.find(id); it != by_id.end()) holds[i].push_back(it->second);
  // A walk with its own stack: a node met again while still open closes a cycle.
  enum class Mark : char { New, Open, Done };
  std::vector<Mark> mark(holds.size(), Mark::New);
  for (std::size_t start = 0; start < holds.size(); ++start) {
    if (mark[start] != Mark::New) continue;
    std::vector<std::pair<std::size_t, std::size_t>> walk{{start, 0}};
    mark[start] = Mark::Open;
    while (!walk.empty()) {
      const std::size_t node = walk.back().first;
      const std::size_t next = walk.back().second++;
      if (next >= holds[node].size()) {
        mark[node] = Mark::Done;
        walk.pop_back();
        continue;
      }
      const std::size_t child = holds[node][next];
      if (mark[child] == Mark::Open) return label[child];
      if (mark[child] == Mark::New) {
        mark[child] = Mark::Open;
        walk.emplace_back(child, 0);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kinemora::ingest
