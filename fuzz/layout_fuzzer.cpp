// Feeds bytes to the layout loader, from a file and as parsed JSON. Both roads must agree, a
// result holds either a layout or errors, and a layout that loads must become a Graph that takes
// edits, pruning and DOT output without crashing.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <kestrun/layout.hpp>

namespace {

using namespace kestrun::layout;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "layout fuzzer: %s\n", what);
  std::abort();
}

void check_shape(const LayoutLoadResult& result) {
  if (result.lif.has_value() == !result.errors.empty()) {
    fail("a load result must hold a layout or errors, not both or neither");
  }
}

bool same(const LayoutLoadResult& a, const LayoutLoadResult& b) {
  if (a.lif != b.lif || a.errors.size() != b.errors.size()) return false;
  for (std::size_t i = 0; i < a.errors.size(); ++i) {
    if (a.errors[i].kind != b.errors[i].kind || a.errors[i].message != b.errors[i].message) return false;
  }
  return true;
}

// Edits refused with std::invalid_argument or std::out_of_range are the expected outcome for
// arguments that do not fit the graph; anything else escapes and is reported by libFuzzer.
template <class Edit>
void try_edit(Edit&& edit) {
  try {
    edit();
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

void exercise_graph(const LIF& lif) {
  std::shared_ptr<Graph> graph;
  try {
    graph = Graph::from_lif(lif);
  } catch (const std::exception& e) {
    fail("a layout that loaded without errors was refused by Graph::from_lif");
  }
  const auto& layouts = graph->document().layouts;
  if (!layouts.empty()) {
    const Layout& first = layouts.front();
    if (!first.nodes.empty()) {
      const std::string node_id = first.nodes.front().nodeId;
      try_edit([&] { graph->update_node_id(graph->get_node(node_id).nodeId, node_id + "'"); });
      try_edit([&] { graph->delete_node(graph->get_node(node_id + "'").nodeId); });
    }
    if (!first.edges.empty()) {
      const std::string edge_id = first.edges.front().edgeId;
      try_edit([&] { graph->update_edge_id(edge_id, edge_id + "'"); });
      try_edit([&] { graph->delete_edge(edge_id + "'"); });
    }
    if (!first.stations.empty()) {
      try_edit([&] { graph->delete_station(graph->document().layouts.front().stations.front().stationId); });
    }
    Node extra{};
    extra.nodeId = "fuzz-extra-node";
    try_edit([&] { graph->add_node(extra, first.layoutId); });
  }
  graph->prune();
  if (!graph->unconnected_nodes().empty()) fail("prune left unconnected nodes");
  std::ostringstream dot;
  graph->dump_dot(dot);
  graph->rebuild_indices();
}

std::string scratch_path() {
  return "/tmp/kestrun-layout-fuzz-" + std::to_string(::getpid()) + ".json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_path();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const LayoutLoadResult from_file = load_from_file(path);
  check_shape(from_file);

  const auto document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!document.is_discarded()) {
    const LayoutLoadResult from_json = load_from_json(document);
    check_shape(from_json);
    if (!same(from_file, from_json)) fail("loading the file and loading its parsed JSON disagree");
  }

  if (from_file.lif) exercise_graph(*from_file.lif);
  return 0;
}
