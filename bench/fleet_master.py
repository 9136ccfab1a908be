"""The master side of the fleet benchmark: a VDA5050Master with a Python on_state that counts.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 bench/fleet_master.py ADDRESS VEHICLES
Onboards the vehicles "acme"/"fleet<i>" that kestrun_state_load plays, connects, prints "ready", and
answers each line on stdin with "<count> <first_ns> <last_ns>", as kestrun_bare_subscriber does.
"""

import sys
import threading
import time

from kestrun._tessol import master, transport


def main():
    address, vehicles = sys.argv[1], int(sys.argv[2])
    client = transport.create_default_client_shared(address, f"fleet-master-{vehicles}-{time.monotonic_ns()}")
    fleet = master.VDA5050Master.make(client)
    seen = {"count": 0, "first": 0, "last": 0}
    lock = threading.Lock()

    def on_state(agv_id, state):
        now = time.monotonic_ns()
        with lock:
            if seen["count"] == 0:
                seen["first"] = now
            seen["count"] += 1
            seen["last"] = now

    fleet.on_state(on_state)
    fleet.connect()
    for i in range(vehicles):
        fleet.onboard_agv("acme", f"fleet{i}")
    print("ready", flush=True)
    for _ in sys.stdin:
        with lock:
            print(seen["count"], seen["first"], seen["last"], flush=True)
    fleet.disconnect()


if __name__ == "__main__":
    main()
