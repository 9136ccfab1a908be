#pragma once
// Steps that the graph's edits share: reaching a record through its index entry, removing a
// record from a layout's list, and the errors of an edit.

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrun/layout/graph.hpp"

namespace kestrun::layout::graph_detail {

using PlaceIndex = std::unordered_map<std::string, Graph::Place>;

// The record that an index entry names, e.g. record_at(lif, place, &Layout::edges).
template <class Record>
Record& record_at(LIF& lif, const Graph::Place& place, std::vector<Record> Layout::*list) {
  return (lif.layouts[place.first].*list)[place.second];
}

// Removes the record at `position` without shifting the list: the last record moves into
// its place and its index entry follows it.
template <class Record>
void remove_at(std::vector<Record>& records, std::size_t position, PlaceIndex& index,
               std::string Record::*id) {
  if (position + 1 != records.size()) {
    records[position] = std::move(records.back());
    index.at(records[position].*id).second = position;
  }
  records.pop_back();
}

// "Graph::<operation>: <detail>" as std::invalid_argument, the error of every refused edit.
inline std::invalid_argument refused(const char* operation, const std::string& detail) {
  return std::invalid_argument(std::string("Graph::") + operation + ": " + detail);
}

}  // namespace kestrun::layout::graph_detail
