"""The robot process of the restart benchmark: N robots of one migration-layer fleet, each driving
every node of its orders in `drive_seconds` and finishing every action at once.

Usage: PYTHONPATH=BUILD/python /usr/bin/python3 bench/restart_robots.py ADDRESS ROBOTS DRIVE_SECONDS
Prints "ready" once every robot is started, then answers each line on stdin with one line of JSON:
{"nodes": nodes driven, "nodes_twice": nodes driven again, "actions": instant actions run,
"actions_twice": instant actions run again}. Its own bookkeeping stays the same size however long
it runs, so that its memory is the migration layer's.

The bench names the nodes of a robot's k-th order "o<k>-n<i>", which a robot drives in order, so a
node at or below the last one driven is driven twice; it numbers each robot's instant actions by the
parameter "n", and an action whose number came before ran twice.
"""

import array
import heapq
import itertools
import json
import re
import sys
import threading
import time

from kestrun._tessol import rmf_migration as rm

MAP = "hall"
NODE_NAME = re.compile(r"o(\d+)-n(\d+)$")
ACTIONS_REMEMBERED = 256
ACTIONS_SLOTS = 2 * ACTIONS_REMEMBERED


class Scheduler:
    """One thread that runs each piece of work at its time (a timer per drive would be a thread per
    robot)."""

    def __init__(self):
        self._work = []
        self._order = itertools.count()
        self._ready = threading.Condition()
        threading.Thread(target=self._run, name="robots", daemon=True).start()

    def after(self, seconds, work):
        with self._ready:
            heapq.heappush(self._work, (time.monotonic() + seconds, next(self._order), work))
            self._ready.notify()

    def _run(self):
        while True:
            with self._ready:
                while not self._work or self._work[0][0] > time.monotonic():
                    self._ready.wait(self._work[0][0] - time.monotonic() if self._work else None)
                _, _, work = heapq.heappop(self._work)
            try:
                work()
            except Exception as error:  # one robot's failure must not stop the others
                print(f"robot work failed: {error!r}", file=sys.stderr, flush=True)


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.nodes = self.nodes_twice = self.actions = self.actions_twice = 0

    def snapshot(self):
        with self.lock:
            return {"nodes": self.nodes, "nodes_twice": self.nodes_twice, "actions": self.actions,
                    "actions_twice": self.actions_twice}


class Robot:
    def __init__(self, serial, scheduler, tally, drive_seconds):
        self.serial = serial
        self.scheduler = scheduler
        self.tally = tally
        self.drive_seconds = drive_seconds
        self.handle = None
        self.last_node = (-1, -1)  # (order number, node number) driven last
        # The instant actions run lately: a master sends a lost one again after later ones, so they
        # may come out of order. Those more than ACTIONS_REMEMBERED below the highest are
        # forgotten, and counted as run again should they come back. Number n sits at slot
        # n % ACTIONS_SLOTS: twice the window, so no two numbers in it share a slot, and the
        # table's size is fixed from the start (a set would grow for hours as actions come, and
        # show up as the migration layer's memory).
        self.recent_actions = array.array("q", [-1]) * ACTIONS_SLOTS
        self.highest_action = -1

    def navigate(self, destination, execution):
        match = NODE_NAME.search(destination.name or "")
        node = (int(match.group(1)), int(match.group(2))) if match else None
        with self.tally.lock:
            self.tally.nodes += 1
            if node is not None:
                if node <= self.last_node:
                    self.tally.nodes_twice += 1
                else:
                    self.last_node = node
        position = list(destination.position)

        def arrive():
            self.handle.update(rm.RobotState(MAP, position, 0.8), execution.identifier)
            execution.finished()

        self.scheduler.after(self.drive_seconds, arrive)

    def stop(self, identifier):
        pass

    def act(self, action_type, parameters, execution):
        number = next((int(p["value"]) for p in parameters or [] if p.get("key") == "n"), None)
        if number is not None:
            with self.tally.lock:
                self.tally.actions += 1
                slot = number % ACTIONS_SLOTS
                if self.recent_actions[slot] == number or number < self.highest_action - ACTIONS_REMEMBERED:
                    self.tally.actions_twice += 1
                else:
                    self.recent_actions[slot] = number
                    self.highest_action = max(self.highest_action, number)
        execution.finished()


def main():
    address, count, drive_seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    scheduler, tally = Scheduler(), Tally()
    adapter = rm.Adapter.make()
    fleet = adapter.add_vda5050_fleet(rm.FleetConfiguration("restart-bench", address, "restart-bench"))
    robots = []
    for i in range(count):
        robot = Robot(f"r{i}", scheduler, tally, drive_seconds)
        callbacks = rm.RobotCallbacks(robot.navigate, robot.stop, robot.act)
        robot.handle = fleet.add_robot(robot.serial, rm.RobotState(MAP, [0.0, 0.0, 0.0], 0.8),
                                       rm.RobotConfiguration("acme", robot.serial), callbacks)
        robot.handle.more().initialize_position(0.0, 0.0, 0.0, MAP)
        robots.append(robot)
    adapter.start()
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() == "stop":
            break
        print(json.dumps(tally.snapshot()), flush=True)
    adapter.stop()


if __name__ == "__main__":
    main()
