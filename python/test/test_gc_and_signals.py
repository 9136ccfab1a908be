"""Objects that hold Python callables are collectable, and Ctrl-C interrupts the calls that wait
for the network."""

import contextlib
import gc
import json
import os
import signal
import socket
import subprocess
import threading
import time
import uuid
import weakref

import pytest

import kestrun_testing.broker as broker_helper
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
    fleet.on_state(lambda agv_id, state: seen.append(fleet.is_agv_onboarded("acme", serial)))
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

@contextlib.contextmanager
def keyboard_interrupt_after(delay):
    """Sends SIGINT to this process after `delay` seconds, as Ctrl-C would, from another process: a
    thread of this one could not send it while a call keeps the interpreter lock."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    sender = subprocess.Popen(["/bin/sh", "-c", f"sleep {delay}; kill -INT {os.getpid()}"])
    try:
        yield
    finally:
        if sender.poll() is None:
            sender.kill()
        sender.wait()
        signal.signal(signal.SIGINT, previous)


@contextlib.contextmanager
def silent_port():
    """A port that takes TCP connections and never answers MQTT; yields its address."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        yield listener, f"tcp://127.0.0.1:{listener.getsockname()[1]}"


def broker_on(port, monkeypatch):
    """A private broker on `port` (free again since the silent listener closed)."""
    monkeypatch.setattr(broker_helper, "free_port", lambda: port)
    return broker_helper.Broker()


class ClientCase:
    def __init__(self, address):
        self.client = transport.create_default_client_shared(address, unique("interrupted"))
        self.connect, self.disconnect, self.connected = (
            self.client.connect, self.client.disconnect, self.client.connected)


class MasterCase:
    def __init__(self, address):
        self.fleet = master.VDA5050Master.make(transport.create_default_client_shared(address, unique("interrupted")))
        self.connect, self.disconnect, self.connected = (
            self.fleet.connect, self.fleet.disconnect, self.fleet.is_connected)


@pytest.mark.parametrize("case", [ClientCase, MasterCase])
def test_ctrl_c_interrupts_connect_to_a_silent_port_and_leaves_it_disconnected(case, monkeypatch):
    with silent_port() as (listener, address):
        subject = case(address)
        started = time.monotonic()
        with keyboard_interrupt_after(0.2), pytest.raises(KeyboardInterrupt):
            subject.connect()
        # Loosely: well before the bound, on a shared machine.
        assert time.monotonic() - started < CONNECT_BOUND / 2
        assert not subject.connected()
        port = listener.getsockname()[1]
    with broker_on(port, monkeypatch) as private:
        assert private.port == port
        subject.connect()
        try:
            assert subject.connected()
        finally:
            subject.disconnect()
        assert not subject.connected()


def test_ctrl_c_interrupts_disconnect_waiting_for_a_running_callable(broker):
    fleet = master.VDA5050Master.make(transport.create_default_client_shared(broker.address, unique("master")))
    entered, release = threading.Event(), threading.Event()

    def slow(*_):
        entered.set()
        release.wait(30)

    fleet.on_broker_disconnected(slow)
    fleet.on_connect(slow)
    fleet.connect()
    serial = unique("agv")
    fleet.onboard_agv("acme", serial)
    vehicle = transport.create_default_client_shared(broker.address, unique("vehicle"))
    vehicle.connect()
    try:
        vehicle.publish(f"uagv/v2/acme/{serial}/connection",
                        '{"headerId":0,"timestamp":"2024-01-01T00:00:00.000Z","version":"2.0.0",'
                        f'"manufacturer":"acme","serialNumber":"{serial}","connectionState":"ONLINE"}}', 1)
        assert entered.wait(10)
        # disconnect now waits for the event thread, which waits in the callable.
        started = time.monotonic()
        with keyboard_interrupt_after(0.2), pytest.raises(KeyboardInterrupt):
            fleet.disconnect()
        assert time.monotonic() - started < 5
        release.set()
        # The interrupted disconnect ends on its own; a new connect follows it.
        assert wait_for(lambda: not fleet.is_connected())
        fleet.connect()
        assert fleet.is_connected()
        fleet.disconnect()
        assert not fleet.is_connected()
    finally:
        release.set()
        vehicle.disconnect()
