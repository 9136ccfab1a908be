// Graph edits: refused arguments, the records and lists each edit leaves, ids that point into
// the graph itself, and edits that run out of memory.

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_allocator.hpp"
#include "graph_support.hpp"

namespace kestrun::layout {
namespace {

using test::make_edge;
using test::make_node;
using test::make_station;
using Ids = std::vector<std::string>;
using Edit = std::function<void(Graph&)>;

// Gives the order of the records in the layout, which a deletion may change, unlike the order of
// the per-node lists returned by outbound_edges and inbound_edges.
Ids edge_ids(const Layout& layout) {
  Ids ids;
  for (const Edge& edge : layout.edges) ids.push_back(edge.edgeId);
  return ids;
}

struct RefusedEdit {
  // GoogleTest finds this through argument-dependent lookup and shows the expected message as the
  // parameter, instead of a dump of the object's bytes.
  friend void PrintTo(const RefusedEdit& c, std::ostream* os) { *os << c.message; }
  Edit edit;
  std::string message;
};

class RefusedEdits : public ::testing::TestWithParam<RefusedEdit> {};

// Each refusal names the fault and changes nothing.
TEST_P(RefusedEdits, ThrowBeforeAnyChange) {
  const auto graph = test::sample_graph();
  // Taken before the edit, as the state that the graph must still have after the refusal.
  const auto before = GraphIndexCheck::copy(*graph);
  try {
    GetParam().edit(*graph);
    // Records a failure without leaving the test, so the comparison at the end still shows what an
    // edit that was wrongly accepted has changed.
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // One side is a std::string, so the texts are compared and not the pointers.
    EXPECT_EQ(e.what(), GetParam().message);
  }
  GraphIndexCheck::expect_identical(*graph, *before);
}

// The sample: L1 holds A, B, C, e1 and e2 from A to B, e3 from B to A, the loop e4 at C and
// s1 naming A twice; L2 holds D, E, F, e5 from D to A and s2 naming E.
INSTANTIATE_TEST_SUITE_P(Graph, RefusedEdits, ::testing::Values(
    // The duplicate is tested before the layout.
    RefusedEdit{[](Graph& g) { g.add_node(make_node("A"), "L9"); }, "Graph::add_node: duplicate nodeId 'A'"},
    RefusedEdit{[](Graph& g) { g.add_node(make_node("G"), "L9"); }, "Graph::add_node: layout 'L9' not found"},
    RefusedEdit{[](Graph& g) { g.add_edge(make_edge("e5", "A", "B"), "L1"); }, "Graph::add_edge: duplicate edgeId 'e5'"},
    RefusedEdit{[](Graph& g) { g.add_edge(make_edge("e9", "A", "B"), "l1"); }, "Graph::add_edge: layout 'l1' not found"},
    RefusedEdit{[](Graph& g) { g.add_edge(make_edge("e9", "D", "A"), "L1"); },
                "Graph::add_edge: startNodeId 'D' not in layout 'L1'"},
    RefusedEdit{[](Graph& g) { g.add_edge(make_edge("e9", "X", "Y"), "L1"); },
                "Graph::add_edge: startNodeId 'X' not in layout 'L1'"},
    RefusedEdit{[](Graph& g) { g.add_edge(make_edge("e9", "A", "X"), "L1"); },
                "Graph::add_edge: endNodeId 'X' does not exist in any layout"},
    RefusedEdit{[](Graph& g) { g.add_station(make_station("s2", {"A"}), "L1"); }, "Graph::add_station: duplicate stationId 's2'"},
    RefusedEdit{[](Graph& g) { g.add_station(make_station("s9", {"A"}), ""); }, "Graph::add_station: layout '' not found"},
    RefusedEdit{[](Graph& g) { g.add_station(make_station("s9", {"A", "X", "Y"}), "L1"); },
                "Graph::add_station: interactionNodeId 'X' does not exist in any layout"},
    RefusedEdit{[](Graph& g) { g.delete_node("X"); }, "Graph::delete_node: nodeId 'X' not found"},
    // Outbound, then inbound; the station naming A is not mentioned while edges are.
    RefusedEdit{[](Graph& g) { g.delete_node("A"); }, "Graph::delete_node: nodeId 'A' is referenced by edges: e1, e2, e3, e5"},
    RefusedEdit{[](Graph& g) { g.delete_node("C"); }, "Graph::delete_node: nodeId 'C' is referenced by edges: e4"},
    RefusedEdit{[](Graph& g) { g.delete_node("E"); }, "Graph::delete_node: nodeId 'E' is referenced by stations: s2"},
    RefusedEdit{[](Graph& g) { g.delete_edge("E"); }, "Graph::delete_edge: edgeId 'E' not found"},
    RefusedEdit{[](Graph& g) { g.delete_station("S1"); }, "Graph::delete_station: stationId 'S1' not found"},
    RefusedEdit{[](Graph& g) { g.update_node_id("X", "X"); }, "Graph::update_node_id: nodeId 'X' not found"},
    RefusedEdit{[](Graph& g) { g.update_node_id("A", "F"); }, "Graph::update_node_id: new nodeId 'F' already exists"},
    RefusedEdit{[](Graph& g) { g.update_edge_id("A", "x"); }, "Graph::update_edge_id: edgeId 'A' not found"},
    RefusedEdit{[](Graph& g) { g.update_edge_id("e1", "e5"); }, "Graph::update_edge_id: new edgeId 'e5' already exists"},
    RefusedEdit{[](Graph& g) { g.update_station_id("A", "x"); }, "Graph::update_station_id: stationId 'A' not found"},
    RefusedEdit{[](Graph& g) { g.update_station_id("s1", "s2"); },
                "Graph::update_station_id: new stationId 's2' already exists"}));

TEST(GraphAdd, NodeEdgeAndStationJoinTheirLists) {
  const auto graph = test::sample_graph();
  graph->add_node(make_node("G"), "L2");
  // Compares addresses: the lookup must lead to the record inside the layout's own vector, which
  // may have moved its elements when it grew.
  EXPECT_EQ(&graph->get_node("G"), &graph->find_layout("L2")->nodes.back());
  // A new node has an empty list from the start; asking for the list of an unknown node throws
  // instead, as the deletion test below shows.
  EXPECT_EQ(graph->outbound_edges("G"), Ids{});
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->add_edge(make_edge("x", "E", "B"), "L2");  // ends in the other layout
  graph->add_edge(make_edge("loop", "G", "G"), "L2");
  EXPECT_EQ(graph->outbound_edges("E"), Ids{"x"});
  // New edges go to the end of a node's list, whichever layout they belong to: x is stored in L2,
  // yet it follows e1 and e2 at B in L1.
  EXPECT_EQ(graph->inbound_edges("B"), (Ids{"e1", "e2", "x"}));
  // A loop appears once in each of the two lists of its node.
  EXPECT_EQ(graph->outbound_edges("G"), Ids{"loop"});
  EXPECT_EQ(graph->inbound_edges("G"), Ids{"loop"});
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->add_station(make_station("empty", {}), "L1");  // the graph, unlike validation, takes it
  graph->add_station(make_station("twice", {"B", "D", "B"}), "L1");
  // s1 and s2 from the sample plus the two just added.
  EXPECT_EQ(graph->station_count(), 4u);
  GraphIndexCheck::expect_matches_rebuild(*graph);

  // Both ends of the loop are the same node, so one deletion has to clear two of its lists. The
  // lists themselves remain, empty.
  graph->delete_edge("loop");
  EXPECT_EQ(graph->outbound_edges("G"), Ids{});
  EXPECT_EQ(graph->inbound_edges("G"), Ids{});
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphDelete, EdgeMakesWayForTheLastAndListsKeepTheirOrder) {
  const auto graph = test::sample_graph();
  // Gives L1 a last edge that also runs from A to B, so the deletion moves a record whose id
  // stands in the very lists being edited.
  graph->add_edge(make_edge("e6", "A", "B"), "L1");
  graph->delete_edge("e1");
  // The last record fills the gap: e1, e2, e3, e4, e6 becomes e6, e2, e3, e4.
  EXPECT_EQ(edge_ids(*graph->find_layout("L1")), (Ids{"e6", "e2", "e3", "e4"}));
  // The lookup has to follow e6 from the last place to the first.
  EXPECT_EQ(graph->get_edge("e6").startNodeId, "A");
  // The lists close up instead of swapping: e1, e2, e6 becomes e2, e6.
  EXPECT_EQ(graph->outbound_edges("A"), (Ids{"e2", "e6"}));
  EXPECT_EQ(graph->inbound_edges("B"), (Ids{"e2", "e6"}));
  EXPECT_FALSE(graph->has_edge("e1"));
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphDelete, NodeOnceNothingNamesIt) {
  const auto graph = test::sample_graph();
  // These are all the edges that touch A, including e5, which is stored in L2. With them gone, the
  // stations become the reason for the refusal.
  for (const char* edge : {"e1", "e2", "e3", "e5"}) graph->delete_edge(edge);
  GraphIndexCheck::expect_matches_rebuild(*graph);
  // A station naming the node twice is named twice.
  EXPECT_THROW(
      try { graph->delete_node("A"); } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Graph::delete_node: nodeId 'A' is referenced by stations: s1, s1");
        // Thrown on so that EXPECT_THROW sees the exception; the catch block is there to check its
        // text as well.
        throw;
      },
      std::invalid_argument);

  // s1 names A twice, so both entries must leave A's station list before the node can go.
  graph->delete_station("s1");
  GraphIndexCheck::expect_matches_rebuild(*graph);
  graph->delete_node("A");  // its empty station list goes with it
  EXPECT_FALSE(graph->has_node("A"));
  // C was the last node of L1 and has taken the place of A.
  EXPECT_EQ(graph->find_layout("L1")->nodes.front().nodeId, "C");
  EXPECT_EQ(&graph->get_node("C"), &graph->find_layout("L1")->nodes.front());
  // Queries about an unknown node throw out_of_range, whereas the edits refuse one with
  // invalid_argument.
  EXPECT_THROW(graph->outbound_edges("A"), std::out_of_range);
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphRename, NodeCarriesEveryReference) {
  const auto graph = test::sample_graph();
  const auto unchanged = GraphIndexCheck::copy(*graph);
  // Renaming a node to its own id is accepted and changes nothing, although the id is already
  // taken. The refused cases above show that the node must still exist.
  graph->update_node_id("A", "A");
  GraphIndexCheck::expect_identical(*graph, *unchanged);

  // A is the start of e1 and e2, the end of e3 and e5, and is named twice by s1. Each of these
  // must change, e5 even though it lies in the other layout.
  graph->update_node_id("A", "Z");
  EXPECT_FALSE(graph->has_node("A"));
  // The record keeps its place; only its id differs.
  EXPECT_EQ(graph->find_layout("L1")->nodes.front().nodeId, "Z");
  EXPECT_EQ(graph->get_edge("e1").startNodeId, "Z");
  EXPECT_EQ(graph->get_edge("e3").endNodeId, "Z");
  EXPECT_EQ(graph->get_edge("e5").endNodeId, "Z");
  EXPECT_EQ(graph->get_station("s1").interactionNodeIds, (Ids{"Z", "Z"}));
  EXPECT_EQ(graph->outbound_edges("Z"), (Ids{"e1", "e2"}));
  EXPECT_EQ(graph->inbound_edges("Z"), (Ids{"e3", "e5"}));
  std::ostringstream dot;
  graph->dump_dot(dot);
  // The DOT output has to show the new id too, here on the edge that arrives from L2.
  EXPECT_NE(dot.str().find("  \"D\" -> \"Z\" [label=\"e5\"];\n"), std::string::npos);
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->update_node_id("C", "Y");  // a loop: both ends follow
  EXPECT_EQ(graph->get_edge("e4").startNodeId, "Y");
  EXPECT_EQ(graph->get_edge("e4").endNodeId, "Y");
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphRename, EdgeAndStationKeepTheirPlaces) {
  const auto graph = test::sample_graph();
  graph->update_edge_id("e1", "x");
  // The new id takes the position of the old one in each list, rather than going to the end as a
  // deletion followed by an addition would put it.
  EXPECT_EQ(graph->outbound_edges("A"), (Ids{"x", "e2"}));
  EXPECT_EQ(graph->inbound_edges("B"), (Ids{"x", "e2"}));
  EXPECT_EQ(edge_ids(*graph->find_layout("L1")), (Ids{"x", "e2", "e3", "e4"}));
  // e4 is a loop, so its id has to be replaced in both lists of C.
  graph->update_edge_id("e4", "y");
  EXPECT_EQ(graph->outbound_edges("C"), Ids{"y"});
  EXPECT_EQ(graph->inbound_edges("C"), Ids{"y"});
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->update_station_id("s1", "t");
  EXPECT_FALSE(graph->has_station("s1"));
  EXPECT_EQ(graph->get_station("t").interactionNodeIds, (Ids{"A", "A"}));
  GraphIndexCheck::expect_matches_rebuild(*graph);
  // Deletes through the new edge id, then shows that A's station list followed the renaming: t
  // blocks the deletion of A, and removing t clears the way.
  for (const char* edge : {"x", "e2", "e3", "e5"}) graph->delete_edge(edge);
  EXPECT_THROW(graph->delete_node("A"), std::invalid_argument);  // t still names it
  graph->delete_station("t");
  graph->delete_node("A");
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

TEST(GraphPrune, RemovesOnlyNodesThatNothingTouches) {
  const auto graph = test::sample_graph();
  // Added to L1 after the sample was built, so that the expected order tells layout order from
  // order of insertion: G in L1 comes before F in L2.
  graph->add_node(make_node("G"), "L1");
  // E is named only by a station and stays.
  EXPECT_EQ(graph->unconnected_nodes(), (Ids{"G", "F"}));
  // Returns the ids of the removed nodes, the same ones that unconnected_nodes has just listed. C
  // stays because its loop counts as a connection.
  EXPECT_EQ(graph->prune(), (Ids{"G", "F"}));
  EXPECT_FALSE(graph->has_node("F"));
  EXPECT_TRUE(graph->has_node("E"));
  GraphIndexCheck::expect_matches_rebuild(*graph);

  const auto pruned = GraphIndexCheck::copy(*graph);
  // Removing a node without edges or stations cannot isolate another, so a second run finds
  // nothing and must leave the graph identical.
  EXPECT_EQ(graph->prune(), Ids{});
  GraphIndexCheck::expect_identical(*graph, *pruned);
}

// An id argument may be a string the graph holds and the edit itself overwrites or moves.
TEST(GraphEdits, TakeIdsThatPointIntoTheGraph) {
  const auto graph = test::sample_graph();
  // Puts a node behind F. Without it F would be the last of L2, and its deletion would move no
  // record over the argument.
  graph->add_node(make_node("G"), "L2");
  graph->delete_node(graph->get_node("F").nodeId);  // G moves into F's place
  EXPECT_FALSE(graph->has_node("F"));
  EXPECT_EQ(graph->get_node("G").nodeId, "G");
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->delete_edge(graph->get_edge("e1").edgeId);  // e4 moves into e1's place
  EXPECT_FALSE(graph->has_edge("e1"));
  // The moved edge must still be found from its node, although its record now has another index.
  EXPECT_EQ(graph->outbound_edges("C"), Ids{"e4"});
  GraphIndexCheck::expect_matches_rebuild(*graph);

  // Makes s1 no longer the last station of L1, so that deleting it moves a record.
  graph->add_station(make_station("s3", {"B"}), "L1");
  graph->delete_station(graph->get_station("s1").stationId);  // s3 moves into s1's place
  EXPECT_FALSE(graph->has_station("s1"));
  EXPECT_EQ(graph->get_station("s3").interactionNodeIds, Ids{"B"});
  GraphIndexCheck::expect_matches_rebuild(*graph);

  // The argument is the very string that the renaming overwrites, so the old id must remain
  // available until every reference to it has changed.
  graph->update_node_id(graph->get_node("A").nodeId, "Z");
  // Here the argument lies in an edge and not in the node: it is one of the references that the
  // renaming rewrites on its way.
  graph->update_node_id(graph->get_edge("e3").startNodeId, "Y");  // e3 starts at B
  EXPECT_EQ(graph->get_edge("e3").startNodeId, "Y");
  EXPECT_EQ(graph->get_edge("e3").endNodeId, "Z");
  EXPECT_FALSE(graph->has_node("A"));
  EXPECT_FALSE(graph->has_node("B"));
  GraphIndexCheck::expect_matches_rebuild(*graph);

  graph->update_edge_id(graph->get_edge("e2").edgeId, "x");
  graph->update_station_id(graph->get_station("s2").stationId, "t");
  // e1 was deleted above, so the renamed e2 is the only edge still leaving the former A.
  EXPECT_EQ(graph->outbound_edges("Z"), Ids{"x"});
  EXPECT_FALSE(graph->has_edge("e2"));
  EXPECT_FALSE(graph->has_station("s2"));
  GraphIndexCheck::expect_matches_rebuild(*graph);
}

// Makes each allocation of the edit fail in turn: every failure must leave the graph exactly
// as it was, and the edit must in the end succeed.
void expect_all_or_nothing(const Edit& edit) {
  // An edit that makes three allocations fails for n = 0, 1 and 2 and succeeds for n = 3, which
  // ends the loop.
  for (long n = 0;; ++n) {
    // The graph and its copy are built anew in each round and before the failure is armed, so only
    // allocations made by the edit are counted.
    const auto graph = test::sample_graph();
    const auto before = GraphIndexCheck::copy(*graph);
    test::fail_allocation_after(n);
    try {
      // The edit also builds its own arguments, so some of the early failures happen before the
      // graph is even called.
      edit(*graph);
      // Must come before the check, which allocates too: after three allocations with n = 3 the
      // counter stands at 0, and the next allocation would throw.
      test::fail_allocation_after(-1);
      GraphIndexCheck::expect_matches_rebuild(*graph);
      return;
    } catch (const std::bad_alloc&) {
      test::fail_allocation_after(-1);
      // Names the failing allocation in any mismatch reported below, since the loop itself leaves
      // no other trace of n.
      SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
      GraphIndexCheck::expect_identical(*graph, *before);
    }
  }
}

TEST(GraphEdits, OutOfMemoryLeavesTheGraphAsItWas) {
  // The long ids do not fit the small-string buffer of the common standard libraries, so copying
  // them allocates and adds points of failure that a short id would not have. Two of the deletions
  // also pass an id held by the graph.
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"add_node", [](Graph& g) { g.add_node(make_node("a fairly long new node id, no short string"), "L2"); }},
      {"add_edge", [](Graph& g) { g.add_edge(make_edge("a fairly long new edge id, no short string", "A", "A"), "L1"); }},
      {"add_station", [](Graph& g) { g.add_station(make_station("s3", {"A", "F", "A"}), "L2"); }},
      {"delete_node", [](Graph& g) { g.delete_node(g.get_node("F").nodeId); }},
      {"delete_edge", [](Graph& g) { g.delete_edge(g.get_edge("e1").edgeId); }},
      {"delete_station", [](Graph& g) { g.delete_station("s1"); }},
      {"update_node_id", [](Graph& g) { g.update_node_id("A", "a fairly long new node id, no short string"); }},
      {"update_edge_id", [](Graph& g) { g.update_edge_id("e4", "a fairly long new edge id, no short string"); }},
      {"update_station_id", [](Graph& g) { g.update_station_id("s1", "a fairly long new station id, too"); }},
      {"prune", [](Graph& g) { g.prune(); }},
  };
  for (const auto& [name, edit] : edits) {
    // Adds the name of the edit to every failure reported from the helper, together with the
    // allocation number given there.
    SCOPED_TRACE(name);
    expect_all_or_nothing(edit);
  }
}

}  // namespace
}  // namespace kestrun::layout
