"""Objects that hold Python callables are collectable, and Ctrl-C interrupts the calls that wait
for the network."""

import gc
import json
import os
import threading
import uuid
import weakref

import pytest

from kestrun._tessol import master, rmf_migration, transport
from kestrun_testing.waiting import wait_for

CONNECT_BOUND = 6.0  # seconds a connect waits for a broker that does not answer


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:12]}"


def thread_count():
    return len(os.listdir("/proc/self/task"))


def settled_thread_count(broker):
    """The threads of this process once the MQTT library's own process-wide threads run."""
    client = transport.create_default_client_shared(broker.address, unique("warm-up"))
    client.connect()
    client.disconnect()
    del client
    gc.collect()
    return thread_count()


# --- collection of cycles through native holders of callables ---------------------------------------

def master_referring_to_itself(broker):
    client = transport.create_default_client_shared(broker.address, unique("cyclic-master"))
    fleet = master.VDA5050Master.make(client)
    # The README's pattern: callables that call their own master.
    fleet.on_state(lambda agv_id, state: fleet.assign_order("acme", agv_id, None))
    fleet.on_connect(lambda agv_id: fleet.is_connected())
    fleet.on_broker_reconnected(lambda: fleet.get_broker_status())
    fleet.onboard_agv("acme", unique("agv"))
    fleet.connect()
    fleet.disconnect()
    return fleet


def client_referring_to_itself(broker):
    client = transport.create_default_client_shared(broker.address, unique("cyclic-client"))
    client.subscribe(f"test/{unique('topic')}", lambda topic, payload: client.publish(topic, payload, 0), 0)
    client.set_connected_callback(lambda cause: client.connected())
    client.set_connection_lost_callback(lambda cause: client.connected())
    client.connect()
    client.disconnect()
    return client


@pytest.mark.parametrize("make", [master_referring_to_itself, client_referring_to_itself])
def test_objects_whose_callables_refer_to_them_are_freed_with_their_threads(broker, make):
    baseline = settled_thread_count(broker)
    made = [weakref.ref(make(broker)) for _ in range(10)]
    gc.collect()
    assert [ref() for ref in made] == [None] * 10
    assert wait_for(lambda: thread_count() <= baseline), (thread_count(), baseline)


def fleet_whose_robot_refers_to_it(broker):
    """An adapter, fleet and robot whose callables refer to all three: the usual shape of a fleet
    adapter's robot class."""
    adapter = rmf_migration.Adapter.make()
    fleet = adapter.add_vda5050_fleet(rmf_migration.FleetConfiguration("cyclic", broker.address, unique("fleet")))
    robot = {}

    def navigate(destination, execution):
        robot["handle"].update(rmf_migration.RobotState("map", [0.0, 0.0, 0.0], 1.0), None)
        execution.finished()

    callbacks = rmf_migration.RobotCallbacks(navigate, lambda activity: fleet, lambda *request: adapter)
    callbacks.localize = navigate
    robot["handle"] = fleet.add_robot("r1", rmf_migration.RobotState("map", [0.0, 0.0, 0.0], 1.0),
                                      rmf_migration.RobotConfiguration("acme", unique("agv")), callbacks)
    adapter.start()
    adapter.stop()
    return [weakref.ref(adapter), weakref.ref(fleet), weakref.ref(robot["handle"])]


@pytest.mark.parametrize("keep", [0, 1, 2], ids=["adapter", "fleet", "robot"])
def test_a_robot_keeps_its_callables_while_any_holder_lives_and_is_freed_with_the_last(broker, keep):
    baseline = settled_thread_count(broker)
    made = fleet_whose_robot_refers_to_it(broker)
    kept = made[keep]()
    gc.collect()
    # The callables refer to all three: each holder alone keeps them, and so the other two.
    assert all(ref() is not None for ref in made)
    del kept
    gc.collect()
    assert [ref() for ref in made] == [None] * 3
    assert wait_for(lambda: thread_count() <= baseline), (thread_count(), baseline)


def test_robot_callbacks_referring_to_themselves_are_freed():
    class Robot:
        def __init__(self):
            self.callbacks = rmf_migration.RobotCallbacks(self.navigate, self.stop, self.act)
            self.callbacks.localize = self.navigate

        def navigate(self, destination, execution):
            pass

        def stop(self, activity):
            pass

        def act(self, action_type, parameters, execution):
            pass

    robots = [Robot() for _ in range(3)]
    freed = [weakref.ref(robot) for robot in robots]
    del robots
    gc.collect()
    assert [ref() for ref in freed] == [None] * 3


def state_message(serial, header_id):
    return json.dumps({
        "headerId": header_id, "timestamp": "2024-01-01T00:00:00.000Z", "version": "2.0.0",
        "manufacturer": "acme", "serialNumber": serial, "orderId": "", "orderUpdateId": 0,
        "lastNodeId": "", "lastNodeSequenceId": 0, "nodeStates": [], "edgeStates": [], "driving": False,
        "actionStates": [], "batteryState": {"batteryCharge": 80.0, "charging": False},
        "operatingMode": "AUTOMATIC", "errors": [], "safetyState": {"eStop": "NONE", "fieldViolation": False}})


def test_a_master_collected_while_its_events_run_stops_calling_them(broker):
    """A connected master dropped while States keep coming: the collector frees it although its
    event thread is delivering, and that thread calls nothing of it afterwards."""
    serial = unique("agv")
    fleet = master.VDA5050Master.make(transport.create_default_client_shared(broker.address, unique("master")))
    seen = []

    def on_state(agv_id, state):
        # The call holds the master until its answer is recorded: a master freed meanwhile has
        # seen every call that reached it counted.
        reached = fleet
        seen.append(reached.is_agv_onboarded("acme", serial))

    fleet.on_state(on_state)
    fleet.onboard_agv("acme", serial)
    fleet.connect()
    vehicle = transport.create_default_client_shared(broker.address, unique("vehicle"))
    vehicle.connect()
    stop = threading.Event()

    def publish_states():
        header_id = 0
        while not stop.is_set():
            header_id += 1
            vehicle.publish(f"uagv/v2/acme/{serial}/state", state_message(serial, header_id), 0)
            stop.wait(0.002)

    observed = []
    observer = transport.create_default_client_shared(broker.address, unique("observer"))
    observer.subscribe(f"uagv/v2/acme/{serial}/state", lambda topic, payload: observed.append(topic), 0)
    observer.connect()
    publisher = threading.Thread(target=publish_states)
    publisher.start()
    try:
        assert wait_for(lambda: seen)
        freed = weakref.ref(fleet)
        del fleet
        # A call under way keeps its callable, and so the master, until it returns.
        assert wait_for(lambda: gc.collect() >= 0 and freed() is None)
        count, later = len(seen), len(observed) + 50
        assert wait_for(lambda: len(observed) >= later)  # States went on arriving meanwhile
        assert len(seen) == count
    finally:
        stop.set()
        publisher.join()
        vehicle.disconnect()
        observer.disconnect()


# --- Ctrl-C during a blocking call -------------------------------------------------------------------
# Each case runs in a child interpreter: a SIGINT that came late would otherwise end the whole test
# session instead of failing one test.

INTERRUPTING = """
import json, os, signal, socket, subprocess, threading, time, uuid
import kestrun_testing.broker as broker_helper
from kestrun._tessol import master, transport
from kestrun_testing.waiting import TIMEOUT, wait_for

signal.signal(signal.SIGINT, signal.default_int_handler)

def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:12]}"

def interrupted(call):
    # SIGINT after 0.2 s from another process, as Ctrl-C would: a thread of this one could not
    # send it while a call keeps the interpreter lock.
    sender = subprocess.Popen(["/bin/sh", "-c", f"sleep 0.2; kill -INT {os.getpid()}"])
    started = time.monotonic()
    try:
        call()
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except Exception as error:
        outcome = f"{type(error).__name__}: {error}"
    seconds = time.monotonic() - started
    sender.wait()
    return outcome, seconds

def report(**facts):
    print(json.dumps(facts))
"""

CONNECT_TO_A_SILENT_PORT = INTERRUPTING + """
def subject(address):
    client = transport.create_default_client_shared(address, unique("interrupted"))
    if USE_MASTER:
        fleet = master.VDA5050Master.make(client)
        return fleet.connect, fleet.disconnect, fleet.is_connected
    return client.connect, client.disconnect, client.connected

with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as silent:  # takes connections, never answers
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    port = silent.getsockname()[1]
    connect, disconnect, connected = subject(f"tcp://127.0.0.1:{port}")
    outcome, seconds = interrupted(connect)
    connected_after = connected()
# The port is free again: a private broker takes it, and the same object connects.
broker_helper.free_port = lambda: port
with broker_helper.Broker() as private:
    connect()
    reconnected = connected()
    disconnect()
    report(outcome=outcome, seconds=seconds, connected_after=connected_after, broker_port=private.port == port,
           reconnected=reconnected, finally_connected=connected())
"""


@pytest.mark.parametrize("use_master", [False, True], ids=["client", "master"])
def test_ctrl_c_interrupts_connect_to_a_silent_port_and_leaves_it_disconnected(child, use_master):
    facts = json.loads(child(CONNECT_TO_A_SILENT_PORT.replace("USE_MASTER", str(use_master))))
    assert facts["outcome"] == "KeyboardInterrupt"
    assert facts["seconds"] < CONNECT_BOUND / 2  # loosely: well before the bound, on a shared machine
    assert facts["connected_after"] is False
    assert facts["broker_port"] and facts["reconnected"] and facts["finally_connected"] is False


DISCONNECT_WAITING_FOR_A_CALLABLE = INTERRUPTING + """
with broker_helper.Broker() as broker:
    fleet = master.VDA5050Master.make(transport.create_default_client_shared(broker.address, unique("master")))
    entered, release = threading.Event(), threading.Event()

    def slow(*_):
        entered.set()
        release.wait(3 * TIMEOUT)

    fleet.on_connect(slow)
    fleet.connect()
    serial = unique("agv")
    fleet.onboard_agv("acme", serial)
    vehicle = transport.create_default_client_shared(broker.address, unique("vehicle"))
    vehicle.connect()
    vehicle.publish(f"uagv/v2/acme/{serial}/connection", json.dumps({
        "headerId": 0, "timestamp": "2024-01-01T00:00:00.000Z", "version": "2.0.0", "manufacturer": "acme",
        "serialNumber": serial, "connectionState": "ONLINE"}), 1)
    assert entered.wait(TIMEOUT)
    # disconnect waits for the event thread, which waits in the callable.
    outcome, seconds = interrupted(fleet.disconnect)
    release.set()
    # The interrupted disconnect ends on its own; a new connect follows it.
    disconnected = wait_for(lambda: not fleet.is_connected())
    fleet.connect()
    reconnected = fleet.is_connected()
    fleet.disconnect()
    vehicle.disconnect()
    report(outcome=outcome, seconds=seconds, disconnected=disconnected, reconnected=reconnected,
           finally_connected=fleet.is_connected())
"""


def test_ctrl_c_interrupts_disconnect_waiting_for_a_running_callable(child):
    facts = json.loads(child(DISCONNECT_WAITING_FOR_A_CALLABLE))
    assert facts["outcome"] == "KeyboardInterrupt" and facts["seconds"] < 5
    assert facts["disconnected"] and facts["reconnected"] and facts["finally_connected"] is False
