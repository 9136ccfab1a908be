// Benchmarks of the layout library on generated grid layouts: loading against the JSON
// library's own parse, building a graph, id lookups and pruning at growing sizes.

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "lif_generator.hpp"

namespace kestrun::bench {
namespace {

using layout::Graph;
using layout::LIF;

// Each file and document is made once per process and shared by the runs that need it.
const std::string& cached_file(std::size_t nodes) {
  static std::map<std::size_t, std::string> files;
  auto it = files.find(nodes);
  if (it == files.end()) it = files.emplace(nodes, lif_file({.nodes = nodes})).first;
  return it->second;
}

const LIF& cached_lif(const LayoutShape& shape) {
  static std::map<std::pair<std::size_t, bool>, LIF> documents;
  const auto key = std::make_pair(shape.nodes, shape.rich);
  auto it = documents.find(key);
  if (it == documents.end()) it = documents.emplace(key, generate_lif(shape)).first;
  return it->second;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void set_nodes_counter(benchmark::State& state) {
  state.counters["nodes"] = static_cast<double>(state.range(0));
  state.SetComplexityN(state.range(0));
}

// The whole load: read, parse, read the records, validate.
void BM_LoadFromFile(benchmark::State& state) {
  const std::string& path = cached_file(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    layout::LayoutLoadResult result = layout::load_from_file(path);
    if (!result.lif) state.SkipWithError("the generated layout did not load");
    benchmark::DoNotOptimize(result);
  }
  set_nodes_counter(state);
}

// The baseline: the JSON library reading the same file into a string and parsing it.
void BM_JsonParseOfTheSameFile(benchmark::State& state) {
  const std::string& path = cached_file(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(read_file(path));
    benchmark::DoNotOptimize(document);
  }
  set_nodes_counter(state);
}

// Validation and the index build; copying the document in and destroying the graph are
// left out of the time.
void BM_GraphFromLif(benchmark::State& state) {
  const LIF& lif = cached_lif({.nodes = static_cast<std::size_t>(state.range(0))});
  for (auto _ : state) {
    state.PauseTiming();
    LIF copy = lif;
    state.ResumeTiming();
    std::shared_ptr<Graph> graph = Graph::from_lif(std::move(copy));
    benchmark::DoNotOptimize(graph.get());
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  set_nodes_counter(state);
}

// A reference for BM_GraphFromLif: the bare cost of hashing the same edge ids into one
// standard hash set. Its growth from size to size shows what the memory hierarchy adds to any
// work that touches hash tables at random.
void BM_HashSetOfTheEdgeIds(benchmark::State& state) {
  const LIF& lif = cached_lif({.nodes = static_cast<std::size_t>(state.range(0))});
  for (auto _ : state) {
    std::unordered_set<std::string> ids;
    ids.reserve(lif.layouts[0].edges.size());
    for (const layout::Edge& edge : lif.layouts[0].edges) ids.insert(edge.edgeId);
    benchmark::DoNotOptimize(ids.size());
    state.PauseTiming();
    ids = {};
    state.ResumeTiming();
  }
  set_nodes_counter(state);
}

// find_node and find_edge of existing ids in a shuffled order; lean records keep the 1M graph
// small enough.
void BM_IdLookup(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  const auto graph = Graph::from_lif(cached_lif({.nodes = nodes, .rich = false}));
  std::vector<std::string> node_ids, edge_ids;
  std::mt19937_64 random(42);
  for (int i = 0; i < 4096; ++i) {
    const std::size_t n = random() % nodes;
    node_ids.push_back(graph->document().layouts[0].nodes[n].nodeId);
    edge_ids.push_back(graph->document().layouts[0].edges[random() % graph->edge_count()].edgeId);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(graph->find_node(node_ids[i]));
    benchmark::DoNotOptimize(graph->find_edge(edge_ids[i]));
    i = (i + 1) % node_ids.size();
  }
  set_nodes_counter(state);
}

// A grid with as many isolated nodes again, spread through the layout; prune removes those.
void BM_Prune(benchmark::State& state) {
  const auto nodes = static_cast<std::size_t>(state.range(0));
  LIF lif = cached_lif({.nodes = nodes});
  auto& grid_nodes = lif.layouts[0].nodes;
  for (std::size_t i = 0; i < nodes; ++i) {
    layout::Node isolated = grid_nodes[i];
    isolated.nodeId = "isolated-" + std::to_string(i);
    grid_nodes.push_back(std::move(isolated));
  }
  std::swap_ranges(grid_nodes.begin(), grid_nodes.begin() + static_cast<std::ptrdiff_t>(nodes / 2),
                   grid_nodes.begin() + static_cast<std::ptrdiff_t>(nodes));
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<Graph> graph = Graph::from_lif(lif);
    state.ResumeTiming();
    const std::vector<std::string> pruned = graph->prune();
    if (pruned.size() != nodes) state.SkipWithError("prune removed the wrong nodes");
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  set_nodes_counter(state);
}

BENCHMARK(BM_LoadFromFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseOfTheSameFile)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFromLif)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_HashSetOfTheEdgeIds)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_IdLookup)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::o1);
BENCHMARK(BM_Prune)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
}  // namespace kestrun::bench

BENCHMARK_MAIN();
