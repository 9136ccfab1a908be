"""Fleets and robots of the migration layer against a private broker, with a bare MQTT client playing
the master control: what reaches the robot callables, what the vehicles publish, and the faults that
must not bring the process or a robot down."""

import itertools
import json
import threading

import pytest

from kestrun._tessol import rmf_migration as rm
from kestrun._tessol import transport
from kestrun._tessol import types as vda
from kestrun_testing.waiting import TIMEOUT, wait_for

_serials = itertools.count()


def serial(tag):
    """A serial number no other test uses: retained messages outlive tests."""
    return f"py-{tag}-{next(_serials)}"


class Master:
    """Records every message below the vehicles' topics and sends orders and instant actions."""

    def __init__(self, broker, name):
        self.client = transport.create_default_client_shared(broker.address, f"master-{name}")
        self.client.connect()
        self._lock = threading.Lock()
        self._messages = []
        self._header_ids = itertools.count()
        self.client.subscribe("+/+/+/+/+", self._record, 1)

    def _record(self, topic, payload):
        with self._lock:
            self._messages.append((topic, json.loads(payload)))

    def messages(self, base, kind):
        with self._lock:
            return [payload for topic, payload in self._messages if topic == f"{base}/{kind}"]

    def last(self, base, kind):
        found = self.messages(base, kind)
        return found[-1] if found else None

    def wait_connection(self, base, state):
        assert wait_for(lambda: (self.last(base, "connection") or {}).get("connectionState") == state,
                        TIMEOUT), f"{base} never {state}: {self.messages(base, 'connection')}"

    def wait_state(self, base, predicate, what):
        found = wait_for(lambda: next((s for s in reversed(self.messages(base, "state")) if predicate(s)), None),
                         TIMEOUT)
        assert found, f"{base}: no state with {what}; last: {self.last(base, 'state')}"
        return found

    def action_status(self, base, action_id):
        state = self.last(base, "state") or {}
        for action in state.get("actionStates", []):
            if action["actionId"] == action_id:
                return action
        return None

    def wait_action(self, base, action_id, status):
        assert wait_for(lambda: (self.action_status(base, action_id) or {}).get("actionStatus") == status,
                        TIMEOUT), f"{base}: action {action_id} not {status}: {self.action_status(base, action_id)}"
        return self.action_status(base, action_id)

    def _header(self, robot):
        return {"headerId": next(self._header_ids), "timestamp": "2024-01-01T00:00:00.000Z", "version": "2.0.0",
                "manufacturer": robot.manufacturer, "serialNumber": robot.serial}

    def instant_action(self, robot, action_type, action_id, parameters=None):
        action = {"actionType": action_type, "actionId": action_id, "blockingType": "NONE"}
        if parameters is not None:
            action["actionParameters"] = parameters
        message = dict(self._header(robot), actions=[action])
        self.client.publish(f"{robot.base}/instantActions", json.dumps(message), 1)

    def order(self, robot, order_id, nodes):
        """An order through `nodes`, each (node_id, node_position or None); the first counts as reached."""
        order_nodes, edges = [], []
        for index, (node_id, position) in enumerate(nodes):
            node = {"nodeId": node_id, "sequenceId": 2 * index, "released": True, "actions": []}
            if position is not None:
                node["nodePosition"] = position
            order_nodes.append(node)
            if index:
                edges.append({"edgeId": f"e{index}", "sequenceId": 2 * index - 1, "released": True,
                              "startNodeId": nodes[index - 1][0], "endNodeId": node_id, "actions": []})
        message = dict(self._header(robot), orderId=order_id, orderUpdateId=0, nodes=order_nodes, edges=edges)
        self.client.publish(f"{robot.base}/order", json.dumps(message), 1)


class Robot:
    """What one added robot's callables saw; they finish every request unless told otherwise."""

    def __init__(self, tag, interface_name="uagv", version="2.0.0", localize=False, finish=True, **overrides):
        self.manufacturer = "acme"
        self.serial = serial(tag)
        self.base = f"{interface_name}/v{version.split('.')[0]}/{self.manufacturer}/{self.serial}"
        self.configuration = rm.RobotConfiguration(self.manufacturer, self.serial, interface_name, version)
        self.calls = []  # (callable name, arguments)
        self.finish = finish
        self.called = threading.Condition()
        chosen = {"navigate": self._navigate, "stop": self._stop, "action_executor": self._act}
        chosen.update(overrides)
        self.callbacks = rm.RobotCallbacks(chosen["navigate"], chosen["stop"], chosen["action_executor"])
        if localize:
            self.callbacks.localize = self._localize

    def _seen(self, name, *arguments):
        with self.called:
            self.calls.append((name, arguments))
            self.called.notify_all()

    def _navigate(self, destination, execution):
        self._seen("navigate", destination, execution)
        if self.finish:
            execution.finished()

    def _stop(self, identifier):
        self._seen("stop", identifier)

    def _act(self, action_type, parameters, execution):
        self._seen("action_executor", action_type, parameters, execution)
        if self.finish:
            execution.finished()

    def _localize(self, destination, execution):
        self._seen("localize", destination, execution)
        if self.finish:
            execution.finished()

    def wait_calls(self, count):
        with self.called:
            assert self.called.wait_for(lambda: len(self.calls) >= count, TIMEOUT), self.calls
            return list(self.calls)

    def names(self):
        return [name for name, _ in self.calls]


@pytest.fixture
def master(broker, request):
    made = Master(broker, request.node.name)
    yield made
    made.client.disconnect()


@pytest.fixture
def adapters():
    """Migration adapters made by a test, stopped when it ends."""
    made = []
    yield made
    for adapter in made:
        adapter.stop()


@pytest.fixture
def fleet(broker, adapters):
    """A new migration adapter with one fleet, stopped when the test ends."""
    def make(prefix="fleet"):
        adapter = rm.Adapter.make()
        adapters.append(adapter)
        return adapter, adapter.add_vda5050_fleet(rm.FleetConfiguration("fleet", broker.address, prefix))
    return make


def add(fleet_handle, robot, name=None, state=None):
    state = state or rm.RobotState("hall", [1.0, 2.0, 0.5], 0.5)
    return fleet_handle.add_robot(name or robot.serial, state, robot.configuration, robot.callbacks)


def position(x, y, theta=None, map_id="hall"):
    found = {"x": x, "y": y, "mapId": map_id}
    if theta is not None:
        found["theta"] = theta
    return found


def init_position(x, y, theta, map_id):
    return [{"key": "x", "value": str(x)}, {"key": "y", "value": str(y)}, {"key": "theta", "value": str(theta)},
            {"key": "mapId", "value": map_id}]


# --- wiring of a robot -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("prefix, name", [("fleet", "r1"), ("with space", "name/ 1"), ("", "lonely")])
def test_client_id_is_prefix_underscore_name(broker, master, fleet, prefix, name):
    adapter, handle = fleet(prefix)
    robot = Robot("cid")
    add(handle, robot, name=name)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    # A broker lets one client hold an id: a client taking "<prefix>_<name>" throws the robot out.
    intruder = transport.create_default_client_shared(broker.address, f"{prefix}_{name}")
    intruder.connect()
    master.wait_connection(robot.base, "CONNECTIONBROKEN")
    intruder.disconnect()


@pytest.mark.parametrize("interface_name, version", [("uagv", "2.0.0"), ("plant", "3.1.0")])
def test_identity_names_the_topics(master, fleet, interface_name, version):
    adapter, handle = fleet()
    robot = Robot("identity", interface_name, version)
    if interface_name == "uagv":  # the defaults of the configuration
        robot.configuration = rm.RobotConfiguration(robot.manufacturer, robot.serial)
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    online = master.last(robot.base, "connection")
    assert (online["manufacturer"], online["serialNumber"]) == (robot.manufacturer, robot.serial)


@pytest.mark.parametrize("soc, charge", [(0.5, 50.0), (1.0, 100.0), (0, 0.0)])
def test_position_and_battery_are_seeded(master, fleet, soc, charge):
    adapter, handle = fleet()
    robot = Robot("seed")
    add(handle, robot, state=rm.RobotState("hall", [1, -2, 0.5], soc))
    adapter.start()
    state = master.wait_state(robot.base, lambda s: "agvPosition" in s, "a position")
    assert {k: state["agvPosition"][k] for k in ("x", "y", "theta", "mapId", "positionInitialized")} == {
        "x": 1.0, "y": -2.0, "theta": 0.5, "mapId": "hall", "positionInitialized": True}
    assert state["batteryState"] == {"batteryCharge": charge, "charging": False}


def test_update_and_more_write_the_same_state(master, fleet):
    adapter, handle = fleet()
    robot = Robot("update")
    handle_of_robot = add(handle, robot)
    adapter.start()
    master.wait_state(robot.base, lambda s: s["batteryState"]["batteryCharge"] == 50.0, "the seeded charge")

    handle_of_robot.update(rm.RobotState("yard", [3, 4, 1.5], 1.0), None)
    master.wait_state(robot.base, lambda s: s["batteryState"]["batteryCharge"] == 100.0
                      and s["agvPosition"]["mapId"] == "yard" and s["agvPosition"]["x"] == 3.0, "the update")

    battery = vda.BatteryState()
    battery.battery_charge = 42.0
    battery.battery_voltage = 24.5
    state_manager = handle_of_robot.more()
    state_manager.set_battery_state(battery)
    master.wait_state(robot.base, lambda s: s["batteryState"].get("batteryVoltage") == 24.5, "the voltage")

    # update replaces the battery block whole.
    handle_of_robot.update(rm.RobotState("yard", [3, 4, 1.5], 0.25), None)
    state = master.wait_state(robot.base, lambda s: s["batteryState"]["batteryCharge"] == 25.0, "the new charge")
    assert state["batteryState"] == {"batteryCharge": 25.0, "charging": False}


def test_nothing_starts_before_start(master, fleet):
    waiting_adapter, waiting_fleet = fleet()
    running_adapter, running_fleet = fleet()
    waiting, running = Robot("waiting"), Robot("running")
    add(waiting_fleet, waiting)
    add(running_fleet, running)
    running_adapter.start()
    master.wait_connection(running.base, "ONLINE")
    assert master.messages(waiting.base, "connection") == []
    waiting_adapter.start()
    master.wait_connection(waiting.base, "ONLINE")


# --- requests reaching the callables ---------------------------------------------------------------------------


@pytest.mark.parametrize("node_position, expected", [
    (position(4, 5, 1.25), ([4.0, 5.0, 1.25], 1.25)),
    (position(4, 5), ([4.0, 5.0, 0.0], 0.0)),
])
def test_a_node_becomes_a_destination(master, fleet, node_position, expected):
    adapter, handle = fleet()
    robot = Robot("node")
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.order(robot, "o1", [("start", position(0, 0)), ("goal", node_position)])
    (name, (destination, execution)), = robot.wait_calls(1)
    assert name == "navigate"
    assert (destination.map, destination.position, destination.xy, destination.yaw) == (
        "hall", expected[0], expected[0][:2], expected[1])
    assert (destination.graph_index, destination.name, destination.speed_limit) == (2, "goal", None)
    master.wait_state(robot.base, lambda s: s["lastNodeId"] == "goal", "the goal reached")


@pytest.mark.parametrize("localize", [True, False])
def test_localization_reaches_localize_only_when_it_was_set(master, fleet, localize):
    adapter, handle = fleet()
    robot = Robot("localize", localize=localize)
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.instant_action(robot, "initPosition", "i1", init_position(7.5, -1, 0.25, "yard"))
    (name, arguments), = robot.wait_calls(1)
    master.wait_action(robot.base, "i1", "FINISHED")
    if localize:
        destination, execution = arguments
        assert name == "localize"
        assert (destination.map, destination.position) == ("yard", [7.5, -1.0, 0.25])
        assert (destination.graph_index, destination.name, destination.speed_limit) == (None, None, None)
    else:
        # Without an on_localize registration the request is an ordinary action.
        assert name == "action_executor" and arguments[0] == "initPosition"


@pytest.mark.parametrize("parameters, expected", [
    (None, None),
    ([], []),
    ([{"key": "load", "value": "pallet"}, {"key": "height", "value": "1.2"}],
     [{"key": "load", "value": "pallet"}, {"key": "height", "value": "1.2"}]),
])
def test_action_parameters_reach_the_executor(master, fleet, parameters, expected):
    adapter, handle = fleet()
    robot = Robot("parameters")
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.instant_action(robot, "pick", "a1", parameters)
    (name, (action_type, seen, execution)), = robot.wait_calls(1)
    assert (name, action_type, seen) == ("action_executor", "pick", expected)
    master.wait_action(robot.base, "a1", "FINISHED")


def test_start_pause_calls_stop_and_finishes(master, fleet):
    adapter, handle = fleet()
    robot = Robot("pause")
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.instant_action(robot, "startPause", "p1")
    master.wait_action(robot.base, "p1", "FINISHED")
    (name, (identifier,)), = robot.wait_calls(1)
    assert name == "stop" and isinstance(identifier, rm.ActivityIdentifier)
    master.wait_state(robot.base, lambda s: s.get("paused") is True, "paused")
    # Another letter case is an ordinary action.
    master.instant_action(robot, "StartPause", "p2")
    robot.wait_calls(2)
    assert robot.names() == ["stop", "action_executor"]
    assert robot.calls[1][1][0] == "StartPause"


def test_identifiers_count_from_zero_across_robots_and_handlers(master, fleet):
    # Python cannot read an identifier: the k-th identifier of a fleet equals the k-th of any other
    # fleet and no other, so a reference fleet running k actions names the values 0, 1, ...
    adapter, handle = fleet()
    first, second = Robot("ids-a", localize=True), Robot("ids-b")
    add(handle, first)
    add(handle, second)
    reference_adapter, reference_fleet = fleet()
    reference = Robot("ids-ref")
    add(reference_fleet, reference)
    adapter.start()
    reference_adapter.start()
    for robot in (first, second, reference):
        master.wait_connection(robot.base, "ONLINE")

    identifiers = []
    steps = [
        (first, lambda: master.order(first, "o", [("s", position(0, 0)), ("g", position(1, 1))])),
        (second, lambda: master.instant_action(second, "pick", "a")),
        (first, lambda: master.instant_action(first, "startPause", "p")),
        (second, lambda: master.instant_action(second, "drop", "d")),
        (first, lambda: master.instant_action(first, "initPosition", "i", init_position(0, 0, 0, "hall"))),
    ]
    for robot, send in steps:
        count = len(robot.calls) + 1
        send()
        name, arguments = robot.wait_calls(count)[-1]
        identifiers.append(arguments[0] if name == "stop" else arguments[-1].identifier)
    assert [name for name, _ in first.calls] == ["navigate", "stop", "localize"]

    for k in range(len(steps)):
        master.instant_action(reference, "count", f"c{k}")
        reference.wait_calls(k + 1)
    values = [arguments[-1].identifier for _, arguments in reference.calls]
    for i, identifier in enumerate(identifiers):
        assert [identifier == value for value in values] == [j == i for j in range(len(values))]
        assert [identifier != value for value in values] == [j != i for j in range(len(values))]
    execution = reference.calls[0][1][-1]
    assert execution.identifier == execution.identifier
    with pytest.raises(TypeError):
        identifiers[0] == None  # noqa: E711
    with pytest.raises(TypeError):
        hash(identifiers[0])


def test_command_execution_reports_reach_the_vehicle(master, fleet):
    adapter, handle = fleet()
    robot = Robot("reports", finish=False)
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.instant_action(robot, "pick", "ok")
    master.instant_action(robot, "pick", "bad")
    _, (_, _, execution) = robot.wait_calls(1)[0]
    assert (execution.okay(), execution.is_finished()) == (True, False)
    execution.finished()
    assert (execution.okay(), execution.is_finished()) == (True, True)
    master.wait_action(robot.base, "ok", "FINISHED")
    _, (_, _, failing) = robot.wait_calls(2)[1]
    failing.failed("gripper jammed")
    failing.finished()  # the first report wins
    assert (failing.okay(), failing.is_finished()) == (False, True)
    assert master.wait_action(robot.base, "bad", "FAILED")["resultDescription"] == "gripper jammed"


def test_a_robot_added_twice_is_replaced_and_the_old_one_stopped(master, fleet):
    adapter, handle = fleet()
    old, new = Robot("replaced-old"), Robot("replaced-new")
    kept = add(handle, old, name="r")  # keeps the replaced robot's client adapter alive
    adapter.start()
    master.wait_connection(old.base, "ONLINE")
    add(handle, new, name="r")
    # The replaced robot said goodbye before its successor could take its client id.
    master.wait_connection(old.base, "OFFLINE")
    assert master.messages(new.base, "connection") == []
    adapter.start()
    master.wait_connection(new.base, "ONLINE")
    master.instant_action(new, "pick", "after")
    master.wait_action(new.base, "after", "FINISHED")
    assert old.calls == [] and new.names() == ["action_executor"]
    assert [m["connectionState"] for m in master.messages(old.base, "connection")] == ["ONLINE", "OFFLINE"]
    del kept


# --- faults that must leave the process and the robot working ----------------------------------------------------


def reference_identifiers(master, fleet, count):
    """The first `count` identifiers of a fresh fleet (values 0, 1, ...)."""
    adapter, handle = fleet()
    reference = Robot("reference")
    add(handle, reference)
    adapter.start()
    master.wait_connection(reference.base, "ONLINE")
    for k in range(count):
        master.instant_action(reference, "count", f"c{k}")
        reference.wait_calls(k + 1)
    return [arguments[-1].identifier for _, arguments in reference.calls]


def test_a_robot_kept_by_its_handle_outlives_its_fleet(broker, master, fleet):
    zero, one = reference_identifiers(master, fleet, 2)
    robot = Robot("outlive")
    adapter = rm.Adapter.make()
    handle = adapter.add_vda5050_fleet(rm.FleetConfiguration("fleet", broker.address, "outlive"))
    kept = add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.instant_action(robot, "pick", "before")
    master.wait_action(robot.base, "before", "FINISHED")
    del adapter, handle  # the closures' counter must not die with the fleet

    master.instant_action(robot, "pick", "after")
    master.wait_action(robot.base, "after", "FINISHED")
    assert [arguments[-1].identifier for _, arguments in robot.calls] == [zero, one]
    kept.update(rm.RobotState("hall", [9, 9, 0], 1.0), None)
    master.wait_state(robot.base, lambda s: s["agvPosition"]["x"] == 9.0, "the update")
    del kept  # the last owner: the robot ends without waiting for anything Python holds
    assert wait_for(lambda: "OFFLINE" in [m["connectionState"] for m in master.messages(robot.base, "connection")],
                    TIMEOUT)


def test_a_node_without_position_fails_that_navigation_only(master, fleet):
    zero = reference_identifiers(master, fleet, 1)[0]
    adapter, handle = fleet()
    robot = Robot("no-position")
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    master.order(robot, "o1", [("start", position(0, 0)), ("nowhere", None)])
    state = master.wait_state(robot.base, lambda s: s["errors"], "an error")
    assert [(e["errorType"], e.get("errorDescription")) for e in state["errors"]] == [
        ("navigationError", "node 'nowhere' has no nodePosition")]
    assert robot.calls == []
    # The vehicle goes on, and the failed request drew no identifier.
    master.order(robot, "o2", [("nowhere", position(0, 0)), ("goal", position(1, 0))])
    (name, (destination, execution)), = robot.wait_calls(1)
    assert destination.name == "goal" and execution.identifier == zero
    master.wait_state(robot.base, lambda s: s["lastNodeId"] == "goal", "the goal reached")


@pytest.mark.parametrize("missing", ["navigate", "stop", "action_executor"])
def test_a_missing_callable_fails_the_request_that_needs_it(master, fleet, missing):
    adapter, handle = fleet()
    robot = Robot(f"missing-{missing}", **{missing: None})
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    expected = f"no {missing} callback"
    if missing == "navigate":
        master.order(robot, "o1", [("start", position(0, 0)), ("goal", position(1, 0))])
        state = master.wait_state(robot.base, lambda s: s["errors"], "an error")
        assert [e.get("errorDescription") for e in state["errors"]] == [expected]
    else:
        action_type = "startPause" if missing == "stop" else "pick"
        master.instant_action(robot, action_type, "a1")
        assert master.wait_action(robot.base, "a1", "FAILED")["resultDescription"] == expected
    assert robot.calls == []
    # The robot goes on with what it can do.
    for action_type, callable_name in (("pick", "action_executor"), ("startPause", "stop")):
        if callable_name != missing:
            master.instant_action(robot, action_type, f"then-{action_type}")
            master.wait_action(robot.base, f"then-{action_type}", "FINISHED")


class Refused(Exception):
    pass


def refuse(*arguments):
    raise Refused("the robot refuses")


@pytest.mark.parametrize("raising", ["navigate", "stop", "action_executor"])
def test_an_exception_of_a_callable_fails_that_request_with_its_text(master, fleet, raising):
    adapter, handle = fleet()
    robot = Robot(f"raising-{raising}", **{raising: refuse})
    add(handle, robot)
    adapter.start()
    master.wait_connection(robot.base, "ONLINE")
    expected = "Refused: the robot refuses"
    if raising == "navigate":
        master.order(robot, "o1", [("start", position(0, 0)), ("goal", position(1, 0))])
        state = master.wait_state(robot.base, lambda s: s["errors"], "an error")
        assert [e.get("errorDescription") for e in state["errors"]] == [expected]
    else:
        master.instant_action(robot, "startPause" if raising == "stop" else "pick", "a1")
        assert master.wait_action(robot.base, "a1", "FAILED")["resultDescription"] == expected
    # The process and the robot go on.
    other = "startPause" if raising == "action_executor" else "pick"
    master.instant_action(robot, other, "a2")
    master.wait_action(robot.base, "a2", "FINISHED")


def test_stop_does_not_deadlock_with_a_running_callable(broker, child):
    # Run apart: a deadlock would hang the interpreter that holds it.
    child(f"""
        import json, threading, time
        from kestrun._tessol import rmf_migration as rm, transport
        from kestrun_testing.waiting import TIMEOUT

        entered = threading.Event()
        def act(action_type, parameters, execution):
            entered.set()
            deadline = time.monotonic() + 0.3
            while time.monotonic() < deadline:  # Python work that needs the interpreter lock
                sum(range(1000))
            execution.finished()

        adapter = rm.Adapter.make()
        fleet = adapter.add_vda5050_fleet(rm.FleetConfiguration("fleet", "{broker.address}", "busy"))
        fleet.add_robot("r", rm.RobotState("hall", [0, 0, 0], 1.0), rm.RobotConfiguration("acme", "py-busy"),
                        rm.RobotCallbacks(None, None, act))
        online = threading.Event()
        master = transport.create_default_client_shared("{broker.address}", "master-busy")
        master.connect()
        master.subscribe("uagv/v2/acme/py-busy/connection",
                         lambda t, p: json.loads(p)["connectionState"] == "ONLINE" and online.set(), 1)
        adapter.start()
        assert online.wait(TIMEOUT)
        master.publish("uagv/v2/acme/py-busy/instantActions", json.dumps({{
            "headerId": 0, "timestamp": "2024-01-01T00:00:00.000Z", "version": "2.0.0",
            "manufacturer": "acme", "serialNumber": "py-busy",
            "actions": [{{"actionType": "pick", "actionId": "a", "blockingType": "NONE"}}]}}), 1)
        assert entered.wait(TIMEOUT)
        adapter.stop()  # joins the worker while the callable still runs
        master.disconnect()
        print("stopped")
    """)
