"""The master control under faults and hostile peers, as a Python program sees it: how an order that
ended without being driven to its end is reported, and which vehicle messages the master refuses."""

import json

import pytest

from kestrun._tessol import master, types
from kestrun_testing.waiting import wait_for
from test_master import Decision, Fleet, order


@pytest.fixture
def fleet(broker):
    made = Fleet(broker)
    made.master.connect()
    yield made
    made.close()


def recorded(fleet):
    """Lists of what on_order_complete and on_order_rejected report, as the README's callables would."""
    finished, failed = [], []
    fleet.master.on_order_complete(lambda agv_id, order_id: finished.append(order_id))
    fleet.master.on_order_rejected(
        lambda agv_id, order_id, errors: failed.append((order_id, [e.error_type for e in errors])))
    return finished, failed


def ended(order_id, at_node, sequence_id, errors=()):
    """What a vehicle reports once its order is over: standing at `at_node`, nothing ahead."""
    return dict(orderId=order_id, lastNodeId=at_node, lastNodeSequenceId=sequence_id, errors=list(errors))


def test_an_order_that_failed_is_rejected_not_finished(fleet):
    finished, failed = recorded(fleet)
    vehicle = fleet.vehicle()
    agv = fleet.agv(vehicle)
    assert fleet.assign(vehicle, order("order-17", 0, ["a", "b", "c"]))
    assert fleet.assign(vehicle, order("order-18", 0, ["c", "d"]))
    assert wait_for(lambda: len(vehicle.orders) == 1)
    fleet.report(vehicle, orderId="order-17", lastNodeId="a", driving=True,
                 nodeStates=[{"nodeId": "b", "sequenceId": 2, "released": True},
                             {"nodeId": "c", "sequenceId": 4, "released": True}])
    # It could not drive on: the vehicle drops the order with the error that ended it.
    navigation_error = {"errorType": "navigationError", "errorLevel": "WARNING",
                        "errorDescription": "node 'b' has no nodePosition",
                        "errorReferences": [{"referenceKey": "orderId", "referenceValue": "order-17"}]}
    fleet.report(vehicle, **ended("order-17", "a", 0, [navigation_error]))
    assert wait_for(lambda: failed == [("order-17", ["navigationError"])])
    assert not agv.is_order_complete()
    # The queue moves on, and an order driven to its last node is finished.
    assert wait_for(lambda: [o["orderId"] for o in vehicle.orders] == ["order-17", "order-18"])
    fleet.report(vehicle, **ended("order-18", "d", 2))
    assert wait_for(lambda: finished == ["order-18"])
    assert agv.is_order_complete()
    fleet.master.disconnect()
    assert finished == ["order-18"] and failed == [("order-17", ["navigationError"])]


def test_a_cancelled_order_is_not_finished(fleet):
    finished, failed = recorded(fleet)
    vehicle = fleet.vehicle()
    assert fleet.assign(vehicle, order("cancelled", 0, ["a", "b", "c"]))
    assert wait_for(lambda: len(vehicle.orders) == 1)
    fleet.report(vehicle, orderId="cancelled", lastNodeId="a", driving=True,
                 nodeStates=[{"nodeId": "c", "sequenceId": 4, "released": True}])
    fleet.report(vehicle, **ended("cancelled", "b", 2))
    fleet.report(vehicle)  # and then idle
    fleet.master.disconnect()
    assert finished == [] and failed == []


def test_messages_of_another_sender_or_version_and_replayed_states_are_dropped(fleet, capfd):
    finished, _ = recorded(fleet)
    other, vehicle = fleet.vehicle(), fleet.vehicle()
    agv = fleet.agv(vehicle)
    capfd.readouterr()
    # A State naming the other vehicle, and one of version 1.1.0, on this vehicle's topic: both MANUAL.
    for header in ({"manufacturer": other.manufacturer, "serialNumber": other.serial}, {"version": "1.1.0"}):
        vehicle.state(operatingMode="MANUAL", **header)
    vehicle.client.publish(vehicle.base + "/connection", json.dumps(
        {**vehicle.header(), "serialNumber": other.serial, "connectionState": "OFFLINE"}), 0, False)
    fleet.report(vehicle)
    assert agv.get_operational_state() == master.AGVState.AVAILABLE and agv.is_connected()

    assert fleet.assign(vehicle, order("o1", 0, ["a", "b"]))
    assert wait_for(lambda: len(vehicle.orders) == 1)
    done = ended("o1", "b", 2)
    done_id = vehicle.state(**done)
    assert wait_for(lambda: finished == ["o1"])
    # The same State again, replayed with its header id: dropped, nothing fires twice.
    vehicle.state(headerId=done_id, **done)
    fleet.report(vehicle)
    fleet.master.disconnect()
    assert finished == ["o1"]
    lines = capfd.readouterr().err.splitlines()
    assert len(lines) == 4, lines
    assert all(line.startswith("kestrun master: dropped a ") for line in lines)
    assert "its header's version '1.1.0' is not of major version 2" in lines[1]
    assert f"its header id {done_id} is not newer than {done_id}" in lines[3]


def test_a_huge_state_interval_keeps_the_vehicle_ready(fleet):
    vehicle = fleet.vehicle()
    sheet = types.Factsheet()
    sheet.header.manufacturer, sheet.header.serial_number = vehicle.manufacturer, vehicle.serial
    sheet.header.version = "2.0.0"
    sheet.protocol_limits.timing.default_state_interval = 1e10  # 3 x that overflowed the timeout
    sheet = sheet.json()
    vehicle.client.publish(vehicle.base + "/factsheet", json.dumps(sheet), 0, False)
    agv = fleet.agv(vehicle)
    assert wait_for(lambda: agv.get_last_factsheet() is not None)
    fleet.report(vehicle)
    assert agv.get_operational_state() == master.AGVState.AVAILABLE
    assert fleet.assign(vehicle, order("o1", 0, ["a", "b"])).decision == Decision.ASSIGNED
