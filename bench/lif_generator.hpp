#pragma once
// A deterministic generator of realistic LIF layouts for the benchmarks: a grid of nodes with
// edges both ways between neighbours, vehicle-type properties for two vehicle types, actions
// on some nodes and edges, NURBS trajectories on some edges, and stations beside some nodes.
// The same options always give the same document.

#include <cstddef>
#include <string>

#include <kestrun/layout.hpp>
#include <nlohmann/json.hpp>

namespace kestrun::bench {

struct LayoutShape {
  std::size_t nodes = 10000;
  bool edges = true;          // edges both ways between grid neighbours
  bool rich = true;           // two vehicle types, actions, trajectories; else one bare type
  std::size_t station_every = 25;  // a station beside every n-th node; 0 for none
};

// The document as records, valid for validation and Graph::from_lif.
layout::LIF generate_lif(const LayoutShape& shape);

// The records as the LIF JSON that load_from_json reads back into equal records.
nlohmann::json to_json(const layout::LIF& lif);

// Writes generate_lif(shape) as JSON text (indented, as editors export it) to a file in the
// temporary directory named after the shape; returns its path.
std::string lif_file(const LayoutShape& shape);

}  // namespace kestrun::bench
