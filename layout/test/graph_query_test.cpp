// Graph construction, queries, equality and DOT output, and const queries from several threads.

#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graph_support.hpp"
#include "test_support.hpp"

namespace kestrun::layout {
namespace {

using test::make_edge;
using test::make_layout;
using test::make_lif;
using test::make_station;

// Builds graphs from small hand-made documents and one loaded fixture, then compares what they
// answer with literal values. The usual path runs from the builders in graph_support.hpp through
// Graph::from_lif to a query, an equality check or the DOT text. dot gathers what dump_dot streams
// into one string, so that a test can compare the whole output, line order included. The last test
// turns these same queries into reads from eight threads and takes answers computed beforehand as
// its reference.
std::string dot(const Graph& graph) {
  std::ostringstream out;
  graph.dump_dot(out);
  return out.str();
}

TEST(GraphFromLif, RefusesADocumentWithTheFirstFindingOnly) {
  struct Case {
    LIF lif;
    std::string message;
  };
  const std::vector<Case> cases = {
      {make_lif({}), "Graph::from_lif: LIF.layouts must not be empty."},
      // A duplicate node id, then (second pass) an unresolved end node.
      {make_lif({make_layout("L", {"A", "A"}, {make_edge("e", "A", "nowhere")})}),
       "Graph::from_lif: Duplicate nodeId 'A' (layout 'L')."},
  };
  for (const Case& c : cases) {
    // The failure line is reached only when from_lif returns normally. An exception of another
    // type passes the catch and fails the test through the framework.
    try {
      Graph::from_lif(c.lif);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& e) {
      // The whole text is compared, so a second finding appended to the message would fail here.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(GraphFromLif, LayoutWithoutRecordsGivesAnEmptyGraph) {
  const auto graph = Graph::from_lif(make_lif({make_layout("L", {})}));
  // empty() speaks of records, not of layouts: the layout L exists and can be found, yet the graph
  // counts as empty.
  EXPECT_TRUE(graph->empty());
  EXPECT_EQ(graph->node_count(), 0u);
  EXPECT_NE(graph->find_layout("L"), nullptr);
  EXPECT_EQ(graph->find_layout("l"), nullptr);
  EXPECT_EQ(dot(*graph), "digraph G {\n}\n");
}

TEST(GraphFromLif, HoldsTheLoadedFixture) {
  const LIF lif = test::valid_lif();
  const auto graph = Graph::from_lif(lif);
  EXPECT_EQ(graph->document(), lif);
  std::size_t nodes = 0, edges = 0, stations = 0;
  for (const Layout& layout : lif.layouts) {
    nodes += layout.nodes.size();
    edges += layout.edges.size();
    stations += layout.stations.size();
    // The pointer difference gives the position of the layout in the vector, which needs layout to
    // be a reference to the element. Comparing addresses proves that find_layout returns the
    // record inside the graph's own document, not a copy.
    EXPECT_EQ(graph->find_layout(layout.layoutId), &graph->document().layouts[&layout - &lif.layouts[0]]);
  }
  EXPECT_EQ(graph->node_count(), nodes);
  EXPECT_EQ(graph->edge_count(), edges);
  EXPECT_EQ(graph->station_count(), stations);
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphQueries, CountsAndLookups) {
  const auto graph = test::sample_graph();
  // L1 brings 3 nodes and 4 edges, L2 brings 3 nodes and 1 edge, so the counts run over both
  // layouts.
  EXPECT_EQ(graph->node_count(), 6u);
  EXPECT_EQ(graph->edge_count(), 5u);
  EXPECT_EQ(graph->station_count(), 2u);
  EXPECT_FALSE(graph->empty());

  struct Case {
    std::string id;
    bool node, edge, station;
  };
  // Ids are exact byte strings: case, blanks and the empty string all count.
  const std::vector<Case> cases = {
      {"A", true, false, false}, {"F", true, false, false},  {"e5", false, true, false},
      {"s2", false, false, true}, {"a", false, false, false}, {"A ", false, false, false},
      {"", false, false, false},  {"L1", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id '" + c.id + "'");
    EXPECT_EQ(graph->has_node(c.id), c.node);
    EXPECT_EQ(graph->has_edge(c.id), c.edge);
    EXPECT_EQ(graph->has_station(c.id), c.station);
    EXPECT_EQ(graph->find_node(c.id) != nullptr, c.node);
    EXPECT_EQ(graph->find_edge(c.id) != nullptr, c.edge);
    EXPECT_EQ(graph->find_station(c.id) != nullptr, c.station);
    // The get_ calls throw for an unknown id, so they run only where the table says that the id
    // exists.
    if (c.node) {
      EXPECT_EQ(graph->get_node(c.id).nodeId, c.id);
    }
    if (c.edge) {
      EXPECT_EQ(graph->get_edge(c.id).edgeId, c.id);
    }
    if (c.station) {
      EXPECT_EQ(graph->get_station(c.id).stationId, c.id);
    }
  }
  // L2 lists D, E, F, so E is at index 1. Equal addresses show that both lookups lead to the same
  // record.
  EXPECT_EQ(&graph->get_node("E"), &graph->find_layout("L2")->nodes[1]);
}

TEST(GraphQueries, UnknownIdsThrowOutOfRangeWithTheirText) {
  const auto graph = test::sample_graph();
  struct Case {
    // Wrapping the calls as void functions lets queries with different return types share one
    // table.
    std::function<void()> query;
    std::string message;
  };
  // An id of another kind is as unknown as a missing one: e1 is an edge, so it fails as a station
  // and as a node. The last entry carries the name outbound_edges because an unknown start node is
  // reported by that query.
  const std::vector<Case> cases = {
      {[&] { graph->get_node("a"); }, "Graph::get_node: id 'a' not found"},
      {[&] { graph->get_edge("A"); }, "Graph::get_edge: id 'A' not found"},
      {[&] { graph->get_station("e1"); }, "Graph::get_station: id 'e1' not found"},
      {[&] { graph->outbound_edges("e1"); }, "Graph::outbound_edges: node 'e1' not found"},
      {[&] { graph->inbound_edges(""); }, "Graph::inbound_edges: node '' not found"},
      {[&] { graph->edges_between("x", "A"); }, "Graph::outbound_edges: node 'x' not found"},
  };
  for (const Case& c : cases) {
    try {
      c.query();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(GraphQueries, EdgeListsInDocumentOrder) {
  const auto graph = test::sample_graph();
  using Ids = std::vector<std::string>;
  struct Case {
    std::string node;
    Ids outbound, inbound;
  };
  // Lists cross layout borders: e5 starts at D in L2 but stands in the inbound list of A in L1,
  // after e3. F has no edges and gives empty lists, not an exception.
  const std::vector<Case> cases = {
      {"A", {"e1", "e2"}, {"e3", "e5"}},
      {"B", {"e3"}, {"e1", "e2"}},
      {"C", {"e4"}, {"e4"}},  // a loop stands in both lists
      {"F", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(graph->outbound_edges(c.node), c.outbound);
    EXPECT_EQ(graph->inbound_edges(c.node), c.inbound);
  }
  EXPECT_EQ(&graph->outbound_edges("A"), &graph->outbound_edges("A"));  // the stored list

  struct Between {
    std::string start, end;
    Ids edges;
  };
  // An unknown end node simply matches no edge and gives an empty list, whereas an unknown start
  // node throws.
  const std::vector<Between> between = {
      {"A", "B", {"e1", "e2"}}, {"B", "A", {"e3"}}, {"C", "C", {"e4"}},
      {"D", "A", {"e5"}},       {"A", "D", {}},     {"A", "nowhere", {}},
  };
  for (const Between& b : between) {
    EXPECT_EQ(graph->edges_between(b.start, b.end), b.edges) << b.start << " -> " << b.end;
  }
}

TEST(GraphEquality, ComparesTheDocuments) {
  const auto one = test::sample_graph();
  const auto two = test::sample_graph();
  EXPECT_TRUE(*one == *two);
  EXPECT_FALSE(*one != *two);

  LIF reordered = test::sample_lif();
  // The records stay the same and only e1 and e2 change places, so equality depends on order.
  std::swap(reordered.layouts[0].edges[0], reordered.layouts[0].edges[1]);
  EXPECT_TRUE(*one != *Graph::from_lif(reordered));

  LIF changed = test::sample_lif();
  // Only the trajectory of e5 differs, so the comparison must reach down into nested properties.
  changed.layouts[1].edges[0].vehicleTypeEdgeProperties[0].trajectory =
      Trajectory{{0, 0, 1, 1}, {{0, 0, {}}, {1, 1, {}}}, {}};
  EXPECT_TRUE(*one != *Graph::from_lif(changed));

  LIF with_nan = test::sample_lif();
  with_nan.layouts[0].nodes[0].nodePosition.x = std::nan("");
  const auto nan_graph = Graph::from_lif(with_nan);
  // NaN is unequal to itself, so even one and the same graph compares unequal. A shortcut for
  // equal addresses in operator== would break this.
  EXPECT_FALSE(*nan_graph == *nan_graph);

  // This edit comes last because the first comparisons need both graphs alike.
  two->add_node(test::make_node("G"), "L2");
  EXPECT_TRUE(*one != *two);
}

TEST(GraphDot, WritesNodesThenEdgesInIdOrder) {
  // Ids sort by byte value across layouts: 'K' comes before 'k', and "k10" before "k2" because '1'
  // is less than '2'. Edges follow the same rule: B, a, b.
  const auto graph = Graph::from_lif(make_lif({
      make_layout("L1", {"k2", "K1"}, {make_edge("b", "k2", "K1"), make_edge("a", "K1", "k10")}),
      make_layout("L2", {"k10"}, {make_edge("B", "k10", "k2")}),
  }));
  EXPECT_EQ(dot(*graph),
            "digraph G {\n"
            "  \"K1\";\n"
            "  \"k10\";\n"
            "  \"k2\";\n"
            "  \"k10\" -> \"k2\" [label=\"B\"];\n"
            "  \"K1\" -> \"k10\" [label=\"a\"];\n"
            "  \"k2\" -> \"K1\" [label=\"b\"];\n"
            "}\n");
}

// An id must not be able to close its quotes: '"' and '\' are escaped.
TEST(GraphDot, EscapesQuotesAndBackslashesInIds) {
  // The quote in the first id becomes \" and the closing backslash of the second becomes two. The
  // line break in the edge id is written unchanged and stays inside the label.
  const auto graph = Graph::from_lif(make_lif({make_layout(
      "L", {"a\" [color=red", "b\\"}, {make_edge("x\"];\n  evil [", "a\" [color=red", "b\\")})}));
  EXPECT_EQ(dot(*graph),
            "digraph G {\n"
            "  \"a\\\" [color=red\";\n"
            "  \"b\\\\\";\n"
            "  \"a\\\" [color=red\" -> \"b\\\\\" [label=\"x\\\"];\n  evil [\"];\n"
            "}\n");
}

// Several threads query one graph while no edit runs; the sanitizer build checks the reads.
TEST(GraphConcurrency, ConstQueriesFromSeveralThreads) {
  std::vector<std::string> ids;
  std::vector<Edge> edges;
  for (int i = 0; i < 200; ++i) ids.push_back("n" + std::to_string(i));
  // The edges form a chain from e0 (n0 to n1) to e198 (n198 to n199). Each node touches an edge,
  // and each queried list holds exactly one id, so front() is valid in the threads.
  for (int i = 0; i + 1 < 200; ++i) edges.push_back(make_edge("e" + std::to_string(i), ids[i], ids[i + 1]));
  const auto graph = Graph::from_lif(make_lif({make_layout("L", ids, edges, {make_station("s", {"n0"})})}));
  const auto twin = Graph::from_lif(graph->document());
  const std::string expected_dot = dot(*graph);

  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts, and each thread writes only its own
  // slot, so the counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while earlier threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i + 1 < 200; ++i) {
          const std::string& from = ids[i];
          const std::string& to = ids[i + 1];
          const std::string edge = "e" + std::to_string(i);
          if (graph->find_node(from) == nullptr || graph->get_edge(edge).endNodeId != to ||
              graph->outbound_edges(from).front() != edge || graph->inbound_edges(to).front() != edge ||
              graph->edges_between(from, to) != std::vector<std::string>{edge}) {
            ++failures[t];
          }
        }
        if (dot(*graph) != expected_dot || !(*graph == *twin) || !graph->unconnected_nodes().empty()) {
          ++failures[t];
        }
      }
    });
  }
  // Joining makes all counts visible before they are read, and destroying a thread that is still
  // joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace kestrun::layout
