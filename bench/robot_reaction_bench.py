"""Reaction of a robot of the migration layer with a Python navigate callback: from a peer's publish of
a new order to the first State on the wire that shows it, and whether that State left only after the
callback had returned (it should leave before the callback runs).

Two processes on a private mosquitto: this one plays the master (a kestrun transport client); a child
runs the robot, whose navigate callback works for 1 ms of Python before it finishes (another length in
milliseconds from KESTRUN_CALLBACK_WORK_MS). Each order has
two nodes: its first counts as reached at once (the State awaited), the second is driven. The next
order goes out once a State shows the order complete. Times are CLOCK_MONOTONIC, shared by both
processes.

Run with the package tree on the path:
  PYTHONPATH=build/python:python /usr/bin/python3 bench/robot_reaction_bench.py [orders]
Prints one JSON object: min/median/max in microseconds, and the counts of States that arrived after
navigate was called and after it returned (arrival at the peer includes the broker trip).
"""

import json
import os
import statistics
import subprocess
import sys
import threading
import time

CALLBACK_WORK_S = float(os.environ.get("KESTRUN_CALLBACK_WORK_MS", "1")) / 1000  # the callback's own work


def robot(address, serial):
    from kestrun._tessol import rmf_migration as rm

    entered, returned = {}, {}  # node id -> when navigate was called, when it returned

    def navigate(destination, execution):
        entered[destination.name] = time.monotonic_ns()
        end = time.monotonic() + CALLBACK_WORK_S
        while time.monotonic() < end:  # a program's own work, holding the interpreter lock
            pass
        returned[destination.name] = time.monotonic_ns()
        execution.finished()

    def stop(identifier):
        pass

    def act(action_type, parameters, execution):
        execution.finished()

    adapter = rm.Adapter.make()
    fleet = adapter.add_vda5050_fleet(rm.FleetConfiguration("fleet", address, "bench"))
    fleet.add_robot(serial, rm.RobotState("hall", [0.0, 0.0, 0.0], 1.0),
                    rm.RobotConfiguration("acme", serial, "uagv", "2.0.0"), rm.RobotCallbacks(navigate, stop, act))
    adapter.start()
    print("ready", flush=True)
    sys.stdin.readline()
    adapter.stop()
    print(json.dumps({"entered": entered, "returned": returned}), flush=True)


def order_text(serial, order_id, header_id):
    nodes = [{"nodeId": f"{order_id}-n{i}", "sequenceId": 2 * i, "released": True, "actions": [],
              "nodePosition": {"x": float(i), "y": 0.0, "mapId": "hall"}} for i in range(2)]
    edges = [{"edgeId": f"{order_id}-e0", "sequenceId": 1, "released": True, "startNodeId": nodes[0]["nodeId"],
              "endNodeId": nodes[1]["nodeId"], "actions": []}]
    return json.dumps({"headerId": header_id, "timestamp": "2024-01-01T00:00:00.000Z", "version": "2.0.0",
                       "manufacturer": "acme", "serialNumber": serial, "orderId": order_id, "orderUpdateId": 0,
                       "nodes": nodes, "edges": edges})


def main():
    orders = int(sys.argv[1]) if len(sys.argv) > 1 else 101
    from kestrun._tessol import transport
    from kestrun_testing.broker import Broker

    serial = "reaction"
    base = f"uagv/v2/acme/{serial}"
    with Broker() as broker:
        child = subprocess.Popen([sys.executable, __file__, "--robot", broker.address, serial],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline().strip() == "ready"
        peer = transport.create_default_client_shared(broker.address, "reaction-master")
        peer.connect()
        seen = threading.Condition()
        first_seen = {}  # order id -> when the first State showing it arrived
        complete = set()

        def on_state(topic, payload):
            now = time.monotonic_ns()
            state = json.loads(payload)
            node = state.get("lastNodeId", "")
            with seen:
                if node.endswith("-n0"):
                    first_seen.setdefault(state["orderId"], now)
                elif node.endswith("-n1"):
                    complete.add(state["orderId"])
                seen.notify_all()

        peer.subscribe(f"{base}/state", on_state, 0)
        sent = {}
        for k in range(orders):
            order_id = f"o{k}"
            text = order_text(serial, order_id, k)
            sent[order_id] = time.monotonic_ns()
            peer.publish(f"{base}/order", text, 0)
            with seen:
                assert seen.wait_for(lambda: order_id in complete, 20), f"order {order_id} never completed"
        peer.disconnect()
        child.stdin.write("\n")
        child.stdin.flush()
        calls = json.loads(child.stdout.readline())
        child.wait(30)

    # The first order warms up connections and caches.
    ids = [f"o{k}" for k in range(1, orders)]
    micros = [(first_seen[i] - sent[i]) / 1e3 for i in ids]
    after = sum(1 for i in ids if first_seen[i] > calls["returned"][f"{i}-n1"])
    after_call = sum(1 for i in ids if first_seen[i] > calls["entered"][f"{i}-n1"])
    print(json.dumps({"orders": len(ids), "min_us": round(min(micros)), "median_us": round(statistics.median(micros)),
                      "max_us": round(max(micros)), "states_after_navigate_returned": after,
                      "states_after_navigate_called": after_call}))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--robot":
        robot(sys.argv[2], sys.argv[3])
    else:
        main()
