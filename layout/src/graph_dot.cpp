// DOT output of a graph.

#include <map>
#include <ostream>
#include <string_view>

#include "kestrun/layout/graph.hpp"

namespace kestrun::layout {
namespace {

// Writes an id between double quotes. A '"' or '\' inside it gets a backslash, so that no id
// can end the quoted text early and smuggle in attributes or further statements.
void write_quoted(std::ostream& out, std::string_view id) {
  out << '"';
  for (const char c : id) {
    if (c == '"' || c == '\\') out << '\\';
    out << c;
  }
  out << '"';
}

}  // namespace

void Graph::dump_dot(std::ostream& out) const {
  // Sorted afresh on each call; std::string_view orders as std::string does (unsigned bytes).
  // The first record with an id in document order is the one written.
  std::map<std::string_view, const Node*> nodes;
  std::map<std::string_view, const Edge*> edges;
  for (const Layout& layout : lif.layouts) {
    for (const Node& node : layout.nodes) nodes.try_emplace(node.nodeId, &node);
    for (const Edge& edge : layout.edges) edges.try_emplace(edge.edgeId, &edge);
  }

  out << "digraph G {\n";
  for (const auto& [id, node] : nodes) {
    out << "  ";
    write_quoted(out, id);
    out << ";\n";
  }
  for (const auto& [id, edge] : edges) {
    out << "  ";
    write_quoted(out, edge->startNodeId);
    out << " -> ";
    write_quoted(out, edge->endNodeId);
    out << " [label=";
    write_quoted(out, id);
    out << "];\n";
  }
  out << "}\n";
}

}  // namespace kestrun::layout
