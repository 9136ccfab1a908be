"""Every event a master control reports, logged as it arrives and kept for the scenario to wait on
and for the summary tables."""
import collections
import threading

# The master's 21 event registrations, in the order it registers them.
VEHICLE_EVENTS = [
    "state", "connection", "factsheet", "visualization", "node_reached", "order_complete",
    "order_rejected", "errors_appeared", "errors_resolved", "new_base_requested", "mode_changed",
    "paused", "driving", "loads_changed", "connect", "offline", "connection_broken", "state_timeout",
    "state_resumed",
]
BROKER_EVENTS = ["broker_disconnected", "broker_reconnected"]
EVENTS = VEHICLE_EVENTS + BROKER_EVENTS
BROKER = "(broker)"
# Arriving once or twice a second per vehicle: left out of the printed log with --quiet.
PERIODIC = {"state", "visualization"}


def position_text(position):
    return f"at ({position.x:g}, {position.y:g})" if position is not None else "no position"


def error_texts(errors):
    return ", ".join(f"{e.error_type}: {e.error_description or ''}".rstrip(": ") for e in errors) or "none"


class EventLog:
    """Thread-safe record of the master's events. Handlers run on the master's event thread; they
    only record and notify, so that they never hold the master up."""

    def __init__(self, log, quiet=False):
        self._log = log
        self._quiet = quiet
        self._changed = threading.Condition()
        self.counts = collections.defaultdict(collections.Counter)  # agv id -> event -> count
        self.entries = []  # (agv id, event, detail) in arrival order
        self.last_state = {}  # agv id -> State
        self.state_orders = collections.defaultdict(set)  # agv id -> {(orderId, orderUpdateId)}
        self.completed = collections.defaultdict(list)  # agv id -> order ids, in completion order
        self.paused = collections.defaultdict(list)  # agv id -> paused flags, in order
        self.connection = {}  # agv id -> last ConnectionState name

    def register(self, master):
        record = self._record
        master.on_state(lambda agv, state: record(agv, "state", self._state_detail(agv, state)))
        master.on_connection(lambda agv, c: record(agv, "connection", self._connection_detail(agv, c)))
        master.on_factsheet(lambda agv, f: record(agv, "factsheet", f.type_specification.series_name))
        master.on_visualization(lambda agv, v: record(agv, "visualization", position_text(v.agv_position)))
        master.on_node_reached(lambda agv, node: record(agv, "node_reached", node))
        master.on_order_complete(lambda agv, order: record(agv, "order_complete", self._complete(agv, order)))
        master.on_order_rejected(
            lambda agv, order, errors: record(agv, "order_rejected", f"{order}: {error_texts(errors)}"))
        master.on_errors_appeared(lambda agv, errors: record(agv, "errors_appeared", error_texts(errors)))
        master.on_errors_resolved(lambda agv, errors: record(agv, "errors_resolved", error_texts(errors)))
        master.on_new_base_requested(lambda agv: record(agv, "new_base_requested", ""))
        master.on_mode_changed(lambda agv, old, new: record(agv, "mode_changed", f"{old.name} -> {new.name}"))
        master.on_paused(lambda agv, paused: record(agv, "paused", self._pause(agv, paused)))
        master.on_driving(lambda agv, driving: record(agv, "driving", driving))
        master.on_loads_changed(lambda agv, loads: record(agv, "loads_changed", len(loads)))
        master.on_connect(lambda agv: record(agv, "connect", ""))
        master.on_offline(lambda agv: record(agv, "offline", ""))
        master.on_connection_broken(lambda agv: record(agv, "connection_broken", ""))
        master.on_state_timeout(lambda agv: record(agv, "state_timeout", ""))
        master.on_state_resumed(lambda agv: record(agv, "state_resumed", ""))
        master.on_broker_disconnected(lambda: record(BROKER, "broker_disconnected", ""))
        master.on_broker_reconnected(lambda: record(BROKER, "broker_reconnected", ""))

    def wait_for(self, predicate, timeout):
        """Waits until `predicate(self)` holds; returns whether it did within `timeout` seconds.
        The predicate runs under the log's lock: it may only read the log."""
        with self._changed:
            return self._changed.wait_for(lambda: predicate(self), timeout)

    def count(self, agv, event):
        return self.counts[agv][event]

    # --- handlers' helpers, called under the lock ---------------------------------------------

    def _record(self, agv, event, detail):
        with self._changed:
            self.counts[agv][event] += 1
            self.entries.append((agv, event, detail))
            self._changed.notify_all()
        if event not in PERIODIC or not self._quiet:
            self._log(f"{agv:<8} {event}{' ' if detail != '' else ''}{detail}")

    def _state_detail(self, agv, state):
        with self._changed:
            self.last_state[agv] = state
            self.state_orders[agv].add((state.order_id, state.order_update_id))
        return (f"order {state.order_id or '-'}/{state.order_update_id}, last node {state.last_node_id or '-'}, "
                f"{len(state.node_states)} nodes ahead, {position_text(state.agv_position)}")

    def _connection_detail(self, agv, connection):
        name = connection.connection_state.name
        with self._changed:
            self.connection[agv] = name
        return name

    def _complete(self, agv, order):
        with self._changed:
            self.completed[agv].append(order)
        return order

    def _pause(self, agv, paused):
        with self._changed:
            self.paused[agv].append(paused)
        return paused
