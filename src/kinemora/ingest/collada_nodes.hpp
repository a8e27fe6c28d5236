#pragma once
// The node graph of a COLLADA document, checked before the mesh library
// expands it: a <node> holds its child <node>s and, by <instance_node
// url="#id">, other nodes; a node that comes back to itself that way makes
// the library's expansion recurse without end (and die on its stack).
//
// collada_node_cycle(xml): the id of a node on such a cycle (the first met
// walking the document's nodes in document order; a node without an id is
// named by its position, "node #<n>"), or nullopt when there is none or the
// text does not parse as XML (the library then reports the file itself).
// Only "#id" references within the document are followed.
#include <optional>
#include <string>
#include <string_view>

namespace kinemora::ingest {

std::optional<std::string> collada_node_cycle(std::string_view xml);

}  // namespace kinemora::ingest
