"""The master's handlers from Python: they all run on one thread that keeps its Python thread state, so
what a handler keeps in a threading.local is there at its next call."""

import threading

from kestrun._tessol import master, transport
from kestrun_testing.waiting import wait_for
from test_master import Vehicle, unique


def test_handlers_keep_their_thread_state_between_calls(broker):
    client = transport.create_default_client_shared(broker.address, unique("master"))
    fleet = master.VDA5050Master.make(client)
    local = threading.local()
    calls = []  # per call: (thread id, what the thread-local held before this call)

    def on_state(agv_id, state):
        calls.append((threading.get_ident(), getattr(local, "count", None)))
        local.count = getattr(local, "count", 0) + 1

    def on_connection(agv_id, connection):
        calls.append((threading.get_ident(), getattr(local, "count", None)))
        local.count = getattr(local, "count", 0) + 1

    fleet.on_state(on_state)
    fleet.on_connection(on_connection)
    fleet.connect()
    vehicle = Vehicle(broker)
    try:
        fleet.onboard_agv(vehicle.manufacturer, vehicle.serial)
        vehicle.connection("ONLINE")
        assert wait_for(lambda: len(calls) == 1)
        for _ in range(5):
            vehicle.state()
        assert wait_for(lambda: len(calls) == 6)
    finally:
        fleet.disconnect()
        vehicle.close()
    assert len({thread for thread, _ in calls}) == 1
    assert [held for _, held in calls] == [None, 1, 2, 3, 4, 5]
