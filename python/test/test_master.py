"""The `master` sub-module: its enums and records, and the master control driven from Python against
vehicles played by bare default clients on the private broker."""

import datetime
import gc
import itertools
import json
import os
import pickle
import sys
import threading
import uuid
import weakref

import pytest

from kestrun._tessol import master, transport, types
from kestrun_testing.broker import Broker
from kestrun_testing.waiting import TIMEOUT, wait_for

Decision = master.OrderAssignmentDecision
ActionDecision = master.InstantActionDecision

LAYOUT_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "layout", "test", "data")


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:12]}"


def timestamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def order(order_id, update_id, node_ids, released=None, first_sequence_id=0):
    """An order along `node_ids`; the first `released` nodes (all by default) are released."""
    released = len(node_ids) if released is None else released
    nodes, edges = [], []
    for index, node_id in enumerate(node_ids):
        sequence = first_sequence_id + 2 * index
        if index:
            edges.append({"edgeId": f"{node_ids[index - 1]}-{node_id}", "sequenceId": sequence - 1,
                          "startNodeId": node_ids[index - 1], "endNodeId": node_id, "released": index < released,
                          "actions": []})
        nodes.append({"nodeId": node_id, "sequenceId": sequence, "released": index < released, "actions": [],
                      "nodePosition": {"x": float(index), "y": 0.0, "mapId": "map"}})
    return types.Order.from_json({
        "headerId": 0, "timestamp": timestamp(), "version": "2.0.0", "manufacturer": "", "serialNumber": "",
        "orderId": order_id, "orderUpdateId": update_id, "nodes": nodes, "edges": edges})


def instant_actions(*actions):
    return types.InstantActions.from_json({
        "headerId": 0, "timestamp": timestamp(), "version": "2.0.0", "manufacturer": "", "serialNumber": "",
        "actions": [{"actionType": action_type, "actionId": action_id, "blockingType": blocking}
                    for action_type, action_id, blocking in actions]})


class Vehicle:
    """A vehicle played by a bare default client: hand-made Connection and State messages out,
    orders and instant actions in (as JSON documents)."""

    def __init__(self, broker, serial=None, manufacturer="acme", client=None):
        self.manufacturer = manufacturer
        self.serial = serial or unique("agv")
        self.id = f"{manufacturer}/{self.serial}"
        self.base = f"uagv/v2/{manufacturer}/{self.serial}"
        self.own_client = client is None
        self.client = client or transport.create_default_client_shared(broker.address, "vehicle-" + self.serial)
        if self.own_client:
            self.client.connect()
        self.orders, self.instant_actions = [], []
        self.client.subscribe(self.base + "/order", lambda topic, payload: self.orders.append(json.loads(payload)), 0)
        self.client.subscribe(self.base + "/instantActions",
                              lambda topic, payload: self.instant_actions.append(json.loads(payload)), 0)
        self.header_ids = itertools.count()

    def header(self):
        return {"headerId": next(self.header_ids), "timestamp": timestamp(), "version": "2.0.0",
                "manufacturer": self.manufacturer, "serialNumber": self.serial}

    def connection(self, state="ONLINE"):
        self.client.publish(self.base + "/connection", json.dumps({**self.header(), "connectionState": state}), 0, True)

    def state(self, **fields):
        """Publishes a State (a ready one, changed by `fields`); returns its header id."""
        document = {**self.header(), "orderId": "", "orderUpdateId": 0, "lastNodeId": "", "lastNodeSequenceId": 0,
                    "nodeStates": [], "edgeStates": [], "driving": False, "actionStates": [],
                    "batteryState": {"batteryCharge": 80.0, "charging": False}, "operatingMode": "AUTOMATIC",
                    "errors": [], "safetyState": {"eStop": "NONE", "fieldViolation": False},
                    "agvPosition": {"x": 0.0, "y": 0.0, "theta": 0.0, "mapId": "map", "positionInitialized": True}}
        document.update(fields)
        self.client.publish(self.base + "/state", json.dumps(document), 0, False)
        return document["headerId"]

    def busy_with(self, order_id, node_ids):
        """A State of a vehicle driving `order_id` along `node_ids`, at the first node."""
        return self.state(orderId=order_id, lastNodeId=node_ids[0], driving=True,
                          nodeStates=[{"nodeId": n, "sequenceId": 2 * i + 2, "released": True}
                                      for i, n in enumerate(node_ids[1:])])

    def close(self):
        if self.own_client:
            self.client.disconnect()


class Fleet:
    """A master on its own client, and the vehicles of one test."""

    def __init__(self, broker, client=None):
        self.broker = broker
        self.client = client or transport.create_default_client_shared(broker.address, unique("master"))
        self.master = master.VDA5050Master.make(self.client)
        self.vehicles = []

    def vehicle(self, online=True, reported=True, onboarding=None, **state):
        vehicle = Vehicle(self.broker)
        self.vehicles.append(vehicle)
        self.master.onboard_agv(vehicle.manufacturer, vehicle.serial, **(onboarding or {}))
        agv = self.agv(vehicle)
        if online:
            vehicle.connection("ONLINE")
            assert wait_for(agv.is_connected)
        if reported:
            self.report(vehicle, **state)
        return vehicle

    def report(self, vehicle, **state):
        header_id = vehicle.state(**state)
        agv = self.agv(vehicle)
        assert wait_for(lambda: agv.get_last_state() is not None and agv.get_last_state().header.header_id == header_id)

    def agv(self, vehicle):
        return self.master.get_agv(vehicle.manufacturer, vehicle.serial)

    def assign(self, vehicle, message):
        if isinstance(message, types.Order):
            return self.master.assign_order(vehicle.manufacturer, vehicle.serial, message)
        return self.master.assign_instant_actions(vehicle.manufacturer, vehicle.serial, message)

    def close(self):
        self.master.disconnect()
        for vehicle in self.vehicles:
            vehicle.close()


@pytest.fixture
def fleet(broker):
    made = Fleet(broker)
    made.master.connect()
    yield made
    made.close()


# --- the sub-module, its enums and records --------------------------------------------------------

def test_sub_module_holds_the_classes_in_order():
    import kestrun._tessol as tessol
    assert master.__doc__ == "VDA5050 master fleet control API"
    assert master.__name__ == "kestrun._tessol.master"
    assert sys.modules["kestrun._tessol.master"] is tessol.master
    assert [name for name in vars(master) if not name.startswith("__")] == [
        "AGVState", "OrderAssignmentDecision", "InstantActionDecision", "OrderAssignmentResult",
        "InstantActionAssignmentResult", "BrokerStatusSnapshot", "OnboardSpec", "BatchOnboardResult", "AGV",
        "VDA5050Master"]


def test_enum_values_and_their_separation():
    assert master.AGVState.ERROR.value == 3
    assert list(master.AGVState.__members__) == ["STATE_UNKNOWN", "AVAILABLE", "UNAVAILABLE", "ERROR"]
    assert ActionDecision.AGV_QUEUE_FULL.value == 4
    assert Decision.AGV_QUEUE_FULL.value == 7
    assert Decision.AGV_QUEUE_FULL != ActionDecision.AGV_QUEUE_FULL
    assert Decision.ASSIGNED != ActionDecision.ASSIGNED  # same value, other enum
    assert Decision.ASSIGNED != 0
    assert not hasattr(master, "ASSIGNED") and not hasattr(master, "AVAILABLE")
    assert [d.value for d in Decision.__members__.values()] == list(range(11))
    assert list(ActionDecision.__members__)[-1] == "EXCEEDS_PROTOCOL_LIMITS"
    assert master.AGVState(2) == master.AGVState.UNAVAILABLE
    assert int(Decision.STITCH_QUEUED) == 9 and [0, 1, 2][ActionDecision.AGV_OFFLINE] == 2
    assert hash(Decision.DUPLICATE_IGNORED) == hash(10)
    assert pickle.loads(pickle.dumps(Decision.STITCH_REJECTED)) == Decision.STITCH_REJECTED
    assert str(master.AGVState.AVAILABLE) == "AGVState.AVAILABLE"
    with pytest.raises(TypeError):
        Decision.ASSIGNED < Decision.AGV_OFFLINE


def test_onboard_spec_constructors_and_defaults():
    spec = master.OnboardSpec()
    assert (spec.manufacturer, spec.serial_number, spec.max_queue_size, spec.drop_oldest) == ("", "", 10, True)
    spec = master.OnboardSpec("m", "s")
    assert (spec.manufacturer, spec.serial_number, spec.max_queue_size, spec.drop_oldest) == ("m", "s", 10, True)
    spec = master.OnboardSpec("m", "s", drop_oldest=False)
    assert (spec.max_queue_size, spec.drop_oldest) == (10, False)
    spec = master.OnboardSpec(manufacturer="m", serial_number="s", max_queue_size=2**64 - 1)
    assert spec.max_queue_size == 2**64 - 1
    for bad in [("m", "s", -1), ("m", "s", 2.0), (1, "s"), ("m",)]:
        with pytest.raises(TypeError):
            master.OnboardSpec(*bad)
    with pytest.raises(TypeError):
        spec.max_queue_size = -1
    assert spec.max_queue_size == 2**64 - 1
    spec.drop_oldest = None
    assert spec.drop_oldest is False
    spec.drop_oldest = 3
    assert spec.drop_oldest is True
    spec.manufacturer = b"bytes"
    assert spec.manufacturer == "bytes"
    assert "drop_oldest: bool = True" in master.OnboardSpec.__init__.__doc__


@pytest.mark.parametrize("cls", [master.OrderAssignmentResult, master.InstantActionAssignmentResult,
                                 master.BrokerStatusSnapshot, master.BatchOnboardResult, master.AGV,
                                 master.VDA5050Master])
def test_classes_without_a_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined!$"):
        cls()


def test_make_refuses_none():
    with pytest.raises(ValueError):
        master.VDA5050Master.make(None)
    with pytest.raises(TypeError):
        master.VDA5050Master.make("tcp://127.0.0.1:1883")


def test_method_signatures():
    expected = {
        "onboard_agv": "onboard_agv(self: kestrun._tessol.master.VDA5050Master, manufacturer: str, serial_number: str, "
                       "max_queue_size: int = 10, drop_oldest: bool = True) -> None",
        "onboard_agv_with_interface": "onboard_agv_with_interface(self: kestrun._tessol.master.VDA5050Master, "
                                      "interface_name: str, manufacturer: str, serial_number: str, "
                                      "max_queue_size: int = 10, drop_oldest: bool = True) -> None",
        "assign_order": "assign_order(self: kestrun._tessol.master.VDA5050Master, manufacturer: str, "
                        "serial_number: str, order: kestrun._tessol.types.Order) -> "
                        "kestrun._tessol.master.OrderAssignmentResult",
        "assign_instant_actions": "assign_instant_actions(self: kestrun._tessol.master.VDA5050Master, "
                                  "manufacturer: str, serial_number: str, actions: kestrun._tessol.types.InstantActions)"
                                  " -> kestrun._tessol.master.InstantActionAssignmentResult",
        "make": "make(mqtt_client: kestrun._tessol.transport.MqttClientInterface) -> "
                "kestrun._tessol.master.VDA5050Master",
        "load_layout_from_config": "load_layout_from_config(self: kestrun._tessol.master.VDA5050Master, path: str) "
                                   "-> dict",
        "resume_mode_cancelled_queue": "resume_mode_cancelled_queue(self: kestrun._tessol.master.VDA5050Master, "
                                       "manufacturer: str, serial_number: str) -> tuple[int, int]",
        "on_mode_changed": "on_mode_changed(self: kestrun._tessol.master.VDA5050Master, arg0: Callable[[str, "
                           "kestrun._tessol.types.OperatingMode, kestrun._tessol.types.OperatingMode], None]) -> None",
        "on_broker_reconnected": "on_broker_reconnected(self: kestrun._tessol.master.VDA5050Master, "
                                 "arg0: Callable[[], None]) -> None",
    }
    for name, signature in expected.items():
        assert getattr(master.VDA5050Master, name).__doc__.startswith(signature), name
    registrations = [name for name in vars(master.VDA5050Master) if name.startswith("on_")]
    assert len(registrations) == 21
    assert registrations[0] == "on_state" and registrations[-1] == "on_broker_reconnected"


# --- onboarding and queries -----------------------------------------------------------------------

def test_onboarding_arguments_and_queries(fleet):
    m = fleet.master
    serial = unique("s")
    with pytest.raises(TypeError):
        m.onboard_agv("acme", serial, -1)
    assert not m.is_agv_onboarded("acme", serial)
    for bad in ["", "a/b", "+", "#", "a\0b"]:
        with pytest.raises(ValueError):
            m.onboard_agv(bad, serial)
    m.onboard_agv("acme", serial)
    m.onboard_agv_with_interface("fleet2", "acme", serial + "x")
    assert m.get_agv("acme", serial).get_interface_name() == "uagv"
    agv = m.get_agv("acme", serial + "x")
    assert agv.get_interface_name() == "fleet2"
    assert agv.get_agv_id() == f"acme/{serial}x"
    assert (agv.get_manufacturer(), agv.get_serial_number()) == ("acme", serial + "x")
    assert m.get_agv("acme", serial + "x") is agv
    assert m.get_agv("acme", "nobody") is None
    assert m.get_onboarded_agvs() == [("acme", serial), ("acme", serial + "x")]
    assert agv.get_operational_state() == master.AGVState.STATE_UNKNOWN
    assert agv.get_connection_status() == types.ConnectionState.OFFLINE
    assert agv.get_last_state() is None and agv.active_order_id() is None and agv.active_order_update_id() is None
    assert agv.get_pending_order_count() == 0 and agv.get_pending_instant_actions_count() == 0

    batch = m.onboard_agv_batch([master.OnboardSpec("acme", serial), master.OnboardSpec("acme", serial + "y", 1),
                                 master.OnboardSpec("a/cme", "s")])
    assert [s.serial_number for s in batch.onboarded] == [serial + "y"]
    assert [s.serial_number for s in batch.skipped_already_onboarded] == [serial]
    assert [s.manufacturer for s in batch.failed] == ["a/cme"]
    with pytest.raises(TypeError):
        m.onboard_agv_batch(["not a spec"])
    assert m.offboard_agv_batch([("acme", serial), ["acme", serial + "y"], ("acme", "nobody")]) == 2
    with pytest.raises(TypeError):
        m.offboard_agv_batch([("acme",)])
    m.offboard_agv("acme", serial + "x")
    assert m.get_onboarded_agvs() == []
    assert agv.get_agv_id() == f"acme/{serial}x"  # the record outlives its onboarding


def test_batch_result_views_write_through_and_keep_the_result_alive(fleet):
    batch = fleet.master.onboard_agv_batch([master.OnboardSpec("a/b", "s")])
    alive = weakref.ref(batch)
    view = batch.failed[0]
    view.serial_number = "changed"
    assert batch.failed[0].serial_number == "changed"
    del batch
    gc.collect()
    assert alive() is not None
    assert view.manufacturer == "a/b" and view.serial_number == "changed"
    del view
    gc.collect()
    assert alive() is None


def test_queue_settings_reach_the_library(fleet):
    """The defaults 10 and True: ten orders wait behind a busy vehicle, the eleventh drops the oldest."""
    keeps = fleet.vehicle()
    fleet.report(keeps, orderId="running", lastNodeId="a", driving=True,
                 nodeStates=[{"nodeId": "b", "sequenceId": 2, "released": True}])
    refuses = fleet.vehicle(onboarding={"drop_oldest": False})
    fleet.report(refuses, orderId="running", lastNodeId="a", driving=True,
                 nodeStates=[{"nodeId": "b", "sequenceId": 2, "released": True}])
    for n in range(10):
        assert fleet.assign(keeps, order(f"o{n}", 0, ["b", "c"])).decision == Decision.ASSIGNED
        assert fleet.assign(refuses, order(f"o{n}", 0, ["b", "c"])).decision == Decision.ASSIGNED
    dropped = fleet.assign(keeps, order("o10", 0, ["b", "c"]))
    assert dropped.decision == Decision.ASSIGNED and dropped  # true although it carries a warning
    assert [e.error_type for e in dropped.errors] == ["orderDropped"]
    full = fleet.assign(refuses, order("o10", 0, ["b", "c"]))
    assert full.decision == Decision.AGV_QUEUE_FULL and not full
    assert fleet.agv(keeps).get_pending_order_count() == 10


# --- results --------------------------------------------------------------------------------------

def test_results_are_true_only_when_assigned(fleet):
    vehicle = fleet.vehicle()
    base = order("o1", 0, ["a", "b"])
    assigned = fleet.assign(vehicle, base)
    assert assigned and assigned.decision == Decision.ASSIGNED and assigned.errors == []
    duplicate = fleet.assign(vehicle, base)
    assert not duplicate and duplicate.decision == Decision.DUPLICATE_IGNORED
    assert fleet.master.publish_order(vehicle.manufacturer, vehicle.serial, order("o2", 0, ["a"])) is True
    assert fleet.master.publish_order("acme", "nobody", base) is False
    assert fleet.master.publish_instant_actions("acme", "nobody", instant_actions(("pick", "a1", "NONE"))) is False
    unknown = fleet.master.assign_order("acme", "nobody", base)
    assert not unknown and unknown.decision == Decision.AGV_NOT_ONBOARDED
    refused = fleet.assign(vehicle, instant_actions())
    assert not refused and refused.decision == ActionDecision.INVALID_CONTENT
    assert fleet.assign(vehicle, instant_actions(("startPause", "p1", "NONE")))


def test_stitch_queued_is_false(fleet):
    vehicle = fleet.vehicle()
    fleet.report(vehicle, orderId="running", lastNodeId="x", driving=True,
                 nodeStates=[{"nodeId": "y", "sequenceId": 2, "released": True}])
    assert fleet.assign(vehicle, order("o1", 0, ["y", "z"]))
    queued = fleet.assign(vehicle, order("o1", 1, ["z", "w"], first_sequence_id=2))
    assert queued.decision == Decision.STITCH_QUEUED and not queued
    assert fleet.agv(vehicle).get_pending_order_count() == 2


def test_error_lists_are_new_lists_of_views(fleet):
    result = fleet.master.assign_order("acme", "nobody", order("o1", 0, ["a"]))
    first, second = result.errors, result.errors
    assert first is not second
    assert [e.error_type for e in first] == ["AGV_NOT_ONBOARDED"]
    assert first[0].error_level == types.ErrorLevel.WARNING
    first.append(types.Error())
    assert len(result.errors) == 1 and len(second) == 1
    first[0].error_type = "renamed"
    assert result.errors[0].error_type == "renamed"
    references = second[0].error_references
    assert [(r.reference_key, r.reference_value) for r in references] == [("orderId", "o1"), ("orderUpdateId", "0")]
    # Replacing the references through one view detaches those read through another.
    first[0].error_references = None
    assert result.errors[0].error_references is None
    assert references[0].reference_value == "o1"
    view = result.errors[0]
    del result, first, second
    gc.collect()
    assert view.error_type == "renamed"
    with pytest.raises(AttributeError):
        view_owner = fleet.master.assign_order("acme", "nobody", order("o1", 0, ["a"]))
        view_owner.decision = Decision.ASSIGNED


# --- the master at work ---------------------------------------------------------------------------

def test_broker_status_and_layout_loading(fleet):
    status = fleet.master.get_broker_status()
    assert status.connected is True and status.last_disconnect_at is None and status.reconnect_count == 0
    assert fleet.master.is_connected()
    good = fleet.master.load_layout_from_config(os.path.join(LAYOUT_DATA, "valid_layout.lif.json"))
    assert good == {"success": True, "errors": []} and list(good) == ["success", "errors"]
    broken = fleet.master.load_layout_from_config(os.path.join(LAYOUT_DATA, "unresolved_reference.lif.json"))
    assert broken["success"] is False and list(broken) == ["success", "errors"]
    assert broken["errors"] and all(isinstance(text, str) for text in broken["errors"])
    missing = fleet.master.load_layout_from_config(os.path.join(LAYOUT_DATA, "no_such_file.lif.json"))
    assert missing["success"] is False and len(missing["errors"]) == 1


def test_registrations_admit_callables_and_none(fleet):
    for name in [n for n in vars(master.VDA5050Master) if n.startswith("on_")]:
        assert getattr(fleet.master, name)(None) is None
        with pytest.raises(TypeError):
            getattr(fleet.master, name)(42)


def test_events_reach_python_callables_with_copies(fleet):
    events = []
    m = fleet.master
    m.on_state(lambda agv_id, state: events.append(("state", agv_id, state.header.header_id)))
    m.on_connection(lambda agv_id, c: events.append(("connection", agv_id, c.connection_state)))
    m.on_connect(lambda agv_id: events.append(("connect", agv_id)))
    kept = []
    m.on_errors_appeared(lambda agv_id, errors: kept.append(errors))
    m.on_mode_changed(lambda agv_id, old, new: events.append(("mode", old, new)))
    m.on_node_reached(lambda agv_id, node: events.append(("node", node)))
    vehicle = fleet.vehicle(errors=[{"errorType": "e1", "errorLevel": "WARNING"}])
    assert wait_for(lambda: kept)
    assert events[:2] == [("connection", vehicle.id, types.ConnectionState.ONLINE), ("connect", vehicle.id)]
    assert events[2][:2] == ("state", vehicle.id)
    kept[0][0].error_type = "changed"
    kept[0].clear()
    assert fleet.agv(vehicle).get_last_state().errors[0].error_type == "e1"
    state = fleet.agv(vehicle).get_last_state()
    state.order_id = "mine"
    assert fleet.agv(vehicle).get_last_state().order_id == ""
    fleet.report(vehicle, operatingMode="MANUAL", lastNodeId="n1")
    assert wait_for(lambda: ("node", "n1") in events)
    assert ("mode", types.OperatingMode.AUTOMATIC, types.OperatingMode.MANUAL) in events


def test_driven_order_and_schema_valid_messages(fleet):
    from kestrun_testing.vda5050_schemas import default_schema_dir, schema_errors
    reached, complete = [], []
    fleet.master.on_node_reached(lambda agv_id, node: reached.append(node))
    fleet.master.on_order_complete(lambda agv_id, order_id: complete.append(order_id))
    vehicle = fleet.vehicle()
    assert fleet.assign(vehicle, order("drive", 0, ["a", "b"]))
    assert fleet.assign(vehicle, instant_actions(("startPause", "p1", "HARD")))
    assert wait_for(lambda: vehicle.orders and vehicle.instant_actions)
    agv = fleet.agv(vehicle)
    assert agv.has_active_order() and agv.active_order_id() == "drive" and agv.active_order_update_id() == 0
    fleet.report(vehicle, orderId="drive", lastNodeId="a", driving=True,
                 nodeStates=[{"nodeId": "b", "sequenceId": 2, "released": True}],
                 edgeStates=[{"edgeId": "a-b", "sequenceId": 1, "released": True}])
    fleet.report(vehicle, orderId="drive", lastNodeId="b", lastNodeSequenceId=2)
    assert wait_for(lambda: complete == ["drive"])
    assert reached == ["a", "b"]
    assert agv.is_order_complete() and not agv.has_active_order()
    sent = [("order.schema", vehicle.orders[0]), ("instantActions.schema", vehicle.instant_actions[0])]
    assert vehicle.orders[0]["manufacturer"] == "acme" and vehicle.orders[0]["serialNumber"] == vehicle.serial
    for schema_file, document in sent:
        found, _ = schema_errors(default_schema_dir(), schema_file, document)
        assert found == [], (schema_file, found)


def test_mode_cancelled_queue_resume_and_discard(fleet):
    vehicle = fleet.vehicle()
    busy = {"orderId": "running", "lastNodeId": "x", "driving": True,
            "nodeStates": [{"nodeId": "y", "sequenceId": 2, "released": True}]}
    fleet.report(vehicle, **busy)
    assert fleet.assign(vehicle, order("o1", 0, ["y", "z"]))
    assert fleet.assign(vehicle, order("o2", 0, ["y", "z"]))
    fleet.report(vehicle, operatingMode="MANUAL", **busy)
    agv = fleet.agv(vehicle)
    assert wait_for(lambda: agv.get_pending_order_count() == 0)
    resumed = fleet.master.resume_mode_cancelled_queue(vehicle.manufacturer, vehicle.serial)
    assert resumed == (2, 0) and isinstance(resumed, tuple)
    assert agv.get_pending_order_count() == 2  # back, but the vehicle is not available
    fleet.report(vehicle, **busy)
    fleet.report(vehicle, operatingMode="MANUAL", **busy)
    assert wait_for(lambda: agv.get_pending_order_count() == 0)
    assert fleet.master.discard_mode_cancelled_queue(vehicle.manufacturer, vehicle.serial) == (2, 0)
    assert fleet.master.discard_mode_cancelled_queue(vehicle.manufacturer, vehicle.serial) == (0, 0)
    assert agv.get_pending_order_count() == 0
    fleet.master.cancel_pending_orders(vehicle.manufacturer, vehicle.serial)


def test_state_timeout_and_resume(fleet):
    timeouts, resumed = [], []
    fleet.master.on_state_timeout(timeouts.append)
    fleet.master.on_state_resumed(resumed.append)
    vehicle = fleet.vehicle()
    sheet = types.Factsheet()
    sheet.header.manufacturer, sheet.header.serial_number = vehicle.manufacturer, vehicle.serial
    sheet.header.version = "2.0.0"
    sheet.protocol_limits.timing.default_state_interval = 0.2  # silent for 600 ms: timed out
    vehicle.client.publish(vehicle.base + "/factsheet", json.dumps(sheet.json()), 0, False)
    assert wait_for(lambda: timeouts == [vehicle.id])
    assert fleet.agv(vehicle).get_operational_state() == master.AGVState.UNAVAILABLE
    assert fleet.assign(vehicle, order("o1", 0, ["a"])).decision == Decision.AGV_NOT_READY
    fleet.report(vehicle)
    assert wait_for(lambda: resumed == [vehicle.id])


# --- callables on the event thread ----------------------------------------------------------------

def test_a_raising_callable_is_reported_and_the_master_keeps_working(fleet, capfd):
    seen = []

    def fails_first(agv_id, state):
        seen.append(state.header.header_id)
        if len(seen) == 1:
            raise ValueError("callable broke")

    fleet.master.on_state(fails_first)
    fleet.master.on_node_reached(lambda agv_id: None)  # takes one argument: fails on every call
    vehicle = fleet.vehicle()
    fleet.report(vehicle, lastNodeId="n1")
    fleet.report(vehicle, lastNodeId="n1")
    assert wait_for(lambda: len(seen) == 3)  # events fire in order: the node_reached call is over
    assert fleet.assign(vehicle, order("o1", 0, ["n1"]))
    err = capfd.readouterr().err
    lines = [line for line in err.splitlines() if line.startswith("kestrun master:")]
    assert lines[0] == "kestrun master: the state handler failed: ValueError: callable broke"
    assert lines[1].startswith("kestrun master: the node_reached handler failed: TypeError")
    assert len(lines) == 2


def test_an_event_callable_may_call_the_master(fleet):
    outcomes = []

    def on_state(agv_id, state):
        manufacturer, serial = agv_id.split("/")
        if not outcomes:
            agv = fleet.master.get_agv(manufacturer, serial)
            result = fleet.master.assign_order(manufacturer, serial, order("from-event", 0, ["a", "b"]))
            outcomes.append((agv.get_agv_id(), result.decision, fleet.master.is_connected(),
                             fleet.master.get_broker_status().connected))

    fleet.master.on_state(on_state)
    vehicle = fleet.vehicle()
    assert wait_for(lambda: outcomes)
    assert outcomes == [(vehicle.id, Decision.ASSIGNED, True, True)]
    assert wait_for(lambda: [o["orderId"] for o in vehicle.orders] == ["from-event"])


def test_disconnect_waits_for_a_running_callable_without_the_interpreter_lock(fleet):
    entered, release = threading.Event(), threading.Event()
    finished = []

    def slow(agv_id, state):
        entered.set()
        release.wait(3 * TIMEOUT)
        finished.append(agv_id)

    fleet.master.on_state(slow)
    vehicle = fleet.vehicle(reported=False)
    vehicle.state()
    assert entered.wait(TIMEOUT)
    # The callable needs the interpreter lock to finish, while disconnect waits for it.
    threading.Timer(0.05, release.set).start()
    fleet.master.disconnect()
    assert finished == [vehicle.id]
    assert not fleet.master.is_connected()


def test_orders_are_copied_before_the_interpreter_lock_is_released(broker):
    """The library works on a copy: the caller's object changing while the call runs changes
    nothing, here from inside the client's publish, which runs in the middle of assign_order."""
    shared = {}

    class Meddling(transport.MqttClientInterface):
        def __init__(self, inner):
            super().__init__()
            self.inner = inner
            self.meddled = False

        def connect(self):
            self.inner.connect()

        def disconnect(self):
            self.inner.disconnect()

        def connected(self):
            return self.inner.connected()

        def publish(self, topic, message, qos, retain):
            if topic.endswith("/order") and not self.meddled:
                self.meddled = True
                shared["order"].order_id = "changed"
                shared["order"].nodes = []
                raise RuntimeError("lost the message")
            self.inner.publish(topic, message, qos, retain)

        def subscribe(self, topic, handler, qos):
            self.inner.subscribe(topic, handler, qos)

        def unsubscribe(self, topic):
            self.inner.unsubscribe(topic)

        def set_will(self, topic, message, qos, retain):
            self.inner.set_will(topic, message, qos, retain)

        def set_connected_callback(self, handler):
            self.inner.set_connected_callback(handler)

        def set_connection_lost_callback(self, handler):
            self.inner.set_connection_lost_callback(handler)

    client = Meddling(transport.create_default_client_shared(broker.address, unique("meddled")))
    fleet = Fleet(broker, client)
    fleet.master.connect()
    try:
        vehicle = fleet.vehicle()
        shared["order"] = order("o1", 0, ["a", "b"])
        assert fleet.assign(vehicle, shared["order"]).decision == Decision.ASSIGNED
        assert shared["order"].order_id == "changed"
        assert fleet.agv(vehicle).get_pending_order_count() == 1  # kept for the next chance
        fleet.report(vehicle)
        assert wait_for(lambda: vehicle.orders)
        assert vehicle.orders[0]["orderId"] == "o1" and len(vehicle.orders[0]["nodes"]) == 2
    finally:
        fleet.close()


def test_a_python_client_carries_the_master(broker):
    """Every transport call of the master goes through the Python methods (the trampoline), and
    the native handlers it hands over are called from Python."""
    calls = []

    class Recording(transport.MqttClientInterface):
        def __init__(self, inner):
            super().__init__()
            self.inner = inner

        def connect(self):
            calls.append("connect")
            self.inner.connect()

        def disconnect(self):
            calls.append("disconnect")
            self.inner.disconnect()

        def connected(self):
            return self.inner.connected()

        def publish(self, topic, message, qos, retain=False):
            calls.append(("publish", topic.rsplit("/", 1)[1], qos, retain))
            self.inner.publish(topic, message, qos, retain)

        def subscribe(self, topic, handler, qos):
            calls.append(("subscribe", topic.rsplit("/", 1)[1], qos))
            self.inner.subscribe(topic, lambda t, p: handler(t, p), qos)

        def unsubscribe(self, topic):
            calls.append(("unsubscribe", topic.rsplit("/", 1)[1]))
            self.inner.unsubscribe(topic)

        def set_will(self, topic, message, qos, retain=True):
            calls.append("set_will")

        def set_connected_callback(self, handler):
            calls.append("set_connected_callback")
            self.inner.set_connected_callback(handler)

        def set_connection_lost_callback(self, handler):
            calls.append("set_connection_lost_callback")
            self.inner.set_connection_lost_callback(handler)

    client = Recording(transport.create_default_client_shared(broker.address, unique("python-client")))
    fleet = Fleet(broker, client)
    fleet.master.connect()
    try:
        vehicle = fleet.vehicle()
        assert fleet.assign(vehicle, order("o1", 0, ["a"]))
        assert wait_for(lambda: vehicle.orders)
    finally:
        fleet.close()
    assert calls[:3] == ["set_connection_lost_callback", "set_connected_callback", "connect"]
    assert [c[1] for c in calls if c[0] == "subscribe"] == ["state", "connection", "factsheet", "visualization"]
    assert ("publish", "order", 0, False) in calls
    assert calls[-1] == "disconnect"
    assert [c[1] for c in calls if c[0] == "unsubscribe"] == ["state", "connection", "factsheet", "visualization"]


def test_broker_restart_reports_both_events_and_counts_reconnects():
    with Broker() as private:
        client = transport.create_default_client_shared(private.address, unique("master"))
        fleet = Fleet(private, client)
        events = []
        fleet.master.on_broker_disconnected(lambda: events.append("disconnected"))
        fleet.master.on_broker_reconnected(lambda: events.append("reconnected"))
        fleet.master.connect()
        try:
            before = datetime.datetime.now() - datetime.timedelta(seconds=1)
            assert fleet.master.get_broker_status().last_disconnect_at is None
            private.restart()
            assert wait_for(lambda: events == ["disconnected", "reconnected"])
            status = fleet.master.get_broker_status()
            assert status.connected and status.reconnect_count == 1
            assert status.last_disconnect_at.tzinfo is None  # local wall-clock time
            assert before <= status.last_disconnect_at <= datetime.datetime.now() + datetime.timedelta(seconds=1)
        finally:
            fleet.close()
