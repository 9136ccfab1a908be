/*
 * Answers questions about one vehicle from its VehicleBook, which other code can change at the
 * same time. Getters take the book's mutex themselves, so a caller must not already hold it, and
 * they hand back copies rather than references into the book. Each call locks separately: two
 * calls in a row, such as the order id and then its update id, may describe different orders if
 * the book changes in between.
 */
#include "kestrun/master/agv.hpp"

#include <mutex>

#include "identity.hpp"
#include "vehicle_book.hpp"
#include "vehicle_rules.hpp"

namespace kestrun::master {

using detail::VehicleBook;

// The later initialisers read the members because the parameters have been moved from by then.
// Members are initialised in the order the class declares them, so agv_id_ and book_ must stay
// declared after the names they use. "acme" and "7" give the id "acme/7".
AGV::AGV(ConstructionKey, std::string interface_name, std::string manufacturer, std::string serial_number)
    : interface_name_(std::move(interface_name)),
      manufacturer_(std::move(manufacturer)),
      serial_number_(std::move(serial_number)),
      agv_id_(manufacturer_ + "/" + serial_number_),
      book_(
          std::make_unique<VehicleBook>(detail::topic_base(interface_name_, manufacturer_, serial_number_))) {
}

AGV::~AGV() = default;

bool AGV::is_connected() const {
  std::lock_guard lock(book_->mutex);
  return detail::is_online(*book_);
}

types::ConnectionState AGV::get_connection_status() const {
  std::lock_guard lock(book_->mutex);
  // A vehicle that has sent no Connection yet also reads as OFFLINE; get_last_connection tells the
  // two apart.
  return book_->connection ? book_->connection->connection_state : types::ConnectionState::OFFLINE;
}

AGVState AGV::get_operational_state() const {
  std::lock_guard lock(book_->mutex);
  return detail::operational_state(*book_);
}

std::optional<types::State> AGV::get_last_state() const {
  std::shared_ptr<const types::State> state;
  {
    // Only the pointer is copied under the lock; it keeps this State alive even if the book moves
    // on to a newer one.
    std::lock_guard lock(book_->mutex);
    state = book_->state;
  }
  if (!state) return std::nullopt;
  return *state;  // copied outside the lock
}

std::optional<types::Connection> AGV::get_last_connection() const {
  std::lock_guard lock(book_->mutex);
  return book_->connection;
}

std::optional<types::Factsheet> AGV::get_last_factsheet() const {
  std::shared_ptr<const types::Factsheet> factsheet;
  {
    std::lock_guard lock(book_->mutex);
    factsheet = book_->factsheet;
  }
  if (!factsheet) return std::nullopt;
  return *factsheet;
}

std::optional<types::Visualization> AGV::get_last_visualization() const {
  std::lock_guard lock(book_->mutex);
  return book_->visualization;
}

namespace {

// The order the master sent last or, before it sent any, the one the vehicle reports.
std::optional<detail::OrderKey> active_order(const VehicleBook& book) {
  if (book.sent_order) return detail::key_of(*book.sent_order);
  if (book.state && !book.state->order_id.empty()) {
    return detail::OrderKey{book.state->order_id, book.state->order_update_id};
  }
  return std::nullopt;
}

bool active_order_complete(const VehicleBook& book) {
  const auto active = active_order(book);
  // Empty optionals compare equal, so without the first test having no order could pass for a
  // completed one.
  return active && book.completed == active;
}

}  // namespace

bool AGV::has_active_order() const {
  std::lock_guard lock(book_->mutex);
  const auto active = active_order(*book_);
  // Keys pair order id with update id: after ("A", 0) has ended, sending ("A", 1) makes the order
  // active again.
  return active && book_->ended != active;  // driven to its end or not
}

std::optional<std::string> AGV::active_order_id() const {
  std::lock_guard lock(book_->mutex);
  const auto active = active_order(*book_);
  if (!active) return std::nullopt;
  return active->first;
}

std::optional<std::uint32_t> AGV::active_order_update_id() const {
  std::lock_guard lock(book_->mutex);
  const auto active = active_order(*book_);
  if (!active) return std::nullopt;
  return active->second;
}

bool AGV::is_order_complete() const {
  std::lock_guard lock(book_->mutex);
  return active_order_complete(*book_);
}

// Updates awaiting their base and set-aside orders wait in separate queues and are not counted.
std::size_t AGV::get_pending_order_count() const {
  std::lock_guard lock(book_->mutex);
  return book_->orders.size();
}

std::size_t AGV::get_pending_instant_actions_count() const {
  std::lock_guard lock(book_->mutex);
  return book_->instant_actions.size();
}

}  // namespace kestrun::master
