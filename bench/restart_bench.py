"""The fleet under broker restarts: one master (in this process, with Python handlers) and one
migration-layer process with N robots (bench/restart_robots.py) that drive every order node by node,
the master keeping every robot busy with orders and sending it instant actions, while the broker is
killed (SIGKILL; with --freeze, SIGSTOP for that long first) and restarted on the same port.

Usage: /usr/bin/python3 bench/restart_bench.py BUILD_DIR [--robots N] [--restarts R] [--interval S]
                                              [--down S] [--freeze S] [--json]   (`make bench-restart`)

Measured:
  back         per restart, the seconds from the broker answering again until every robot is ONLINE
               again (a Connection since the kill) with a State since the broker answered, at the
               master; min / median / max over the restarts (and each restart's value)
  robot back   the same per robot, pooled over every restart: min / median / max; and how many
               robots the master first saw again through the State answering its stateRequest
               (robots back before the master, which it would otherwise see at their next periodic State)
  orders       assigned, completed, rejected, lost (assigned, neither completed nor rejected once
               the fleet had time to finish) and nodes driven twice; the goal is no loss and
               nothing driven twice
  actions      instant actions assigned, run, lost and run twice
  memory       the robot process's resident size (VmRSS) at the start, after each restart and at the
               end, and the slope over the second half of the run
"""

import argparse
import collections
import json
import os
import pathlib
import queue
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

from kestrun_testing.broker import Broker  # noqa: E402

MANUFACTURER = "acme"
BLANK_HEADER = {"headerId": 0, "timestamp": "1970-01-01T00:00:00.000Z", "version": "2.0.0",
                "manufacturer": "", "serialNumber": ""}
ORDERS_AHEAD = 2  # per robot: one it drives, one waiting in the master's queue
NODES_PER_ORDER = 2  # nodes driven per order, after the one the robot stands on
ACTION_EVERY = 10.0  # seconds between instant actions to one robot
BACK_TIMEOUT = 120.0  # a restart after which the fleet is not back by then counts as never
DRAIN_TIMEOUT = 60.0


def percentiles(values):
    if not values:
        return None
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def rss_mib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class Fleet:
    """What the master saw of each robot, from its handlers (called on the master's event thread)."""

    def __init__(self, types_module, serials):
        self.types = types_module
        self.serials = serials
        self.lock = threading.Condition()
        self.online_at = {}  # agv id -> monotonic time of its last ONLINE Connection
        self.state_at = {}  # agv id -> monotonic time of its last State
        self.completed = collections.Counter()  # (agv id, order id) -> times reported complete
        self.rejected = collections.Counter()
        self.done = queue.Queue()  # agv ids with an order that ended
        self.broker_events = collections.Counter()
        self.seen_since_mark = set()
        self.found_by_request = 0  # robots whose first State since the mark answered a stateRequest

    def on_state(self, agv_id, state):
        now = time.monotonic()
        with self.lock:
            self.state_at[agv_id] = now
            first = agv_id not in self.seen_since_mark
            self.seen_since_mark.add(agv_id)
            self.lock.notify_all()
        if first and any(a.action_type == "stateRequest" for a in state.action_states):
            with self.lock:
                self.found_by_request += 1

    def mark(self):
        """From now on, counts the robots whose first State answered the master's stateRequest."""
        with self.lock:
            self.seen_since_mark = set()
            self.found_by_request = 0

    def on_connection(self, agv_id, connection):
        if connection.connection_state.name != "ONLINE":
            return
        now = time.monotonic()
        with self.lock:
            self.online_at[agv_id] = now
            self.lock.notify_all()

    def on_order_complete(self, agv_id, order_id):
        with self.lock:
            self.completed[(agv_id, order_id)] += 1
        self.done.put((agv_id, order_id))

    def on_order_rejected(self, agv_id, order_id, errors):
        with self.lock:
            self.rejected[(agv_id, order_id)] += 1
        self.done.put((agv_id, order_id))

    def back_times(self, since_kill, since_answer):
        """Per robot, when it was ONLINE since the kill and had a State since the broker answered;
        None for a robot not back yet."""
        times = {}
        with self.lock:
            for agv in self.serials:
                online, state = self.online_at.get(agv, 0.0), self.state_at.get(agv, 0.0)
                times[agv] = max(online, state) if online > since_kill and state > since_answer else None
        return times


class Driver:
    """Keeps every robot busy: ORDERS_AHEAD orders each, a new one for each that ends, and an
    instant action to each robot every ACTION_EVERY seconds."""

    def __init__(self, master_module, types_module, fleet_master, fleet, robots):
        self.master = fleet_master
        self.types = types_module
        self.fleet = fleet
        self.robots = robots
        self.next_order = {agv: 0 for agv in robots}
        self.last_node = {agv: "start" for agv in robots}  # where the robot's next order begins
        self.in_flight = {agv: set() for agv in robots}
        self.assigned = 0
        self.refused = collections.Counter()
        self.actions_assigned = 0
        self.next_action = {agv: 0 for agv in robots}
        self.assigning = True
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="driver", daemon=True)

    def order(self, agv):
        serial = agv.split("/", 1)[1]
        k = self.next_order[agv]
        names = [self.last_node[agv]] + [f"{serial}-o{k}-n{i}" for i in range(1, NODES_PER_ORDER + 1)]
        data = dict(BLANK_HEADER, orderId=f"{serial}-o{k}", orderUpdateId=0, nodes=[], edges=[])
        for i, name in enumerate(names):
            data["nodes"].append({"nodeId": name, "sequenceId": 2 * i, "released": True, "actions": [],
                                  "nodePosition": {"x": float(i), "y": 0.0, "mapId": "hall"}})
            if i:
                data["edges"].append({"edgeId": f"{names[i - 1]}>{name}", "sequenceId": 2 * i - 1,
                                      "startNodeId": names[i - 1], "endNodeId": name, "released": True,
                                      "actions": []})
        return data["orderId"], names[-1], self.types.Order.from_json(data)

    def assign_next(self, agv):
        order_id, end, message = self.order(agv)
        serial = agv.split("/", 1)[1]
        decision = self.master.assign_order(MANUFACTURER, serial, message).decision.name
        if decision != "ASSIGNED":
            self.refused[decision] += 1
            return False
        self.next_order[agv] += 1
        self.last_node[agv] = end
        self.in_flight[agv].add(order_id)
        self.assigned += 1
        return True

    def send_action(self, agv):
        serial = agv.split("/", 1)[1]
        n = self.next_action[agv]
        message = self.types.InstantActions.from_json(dict(BLANK_HEADER, actions=[{
            "actionType": "beep", "actionId": f"{serial}-a{n}", "blockingType": "NONE",
            "actionParameters": [{"key": "n", "value": str(n)}]}]))
        decision = self.master.assign_instant_actions(MANUFACTURER, serial, message).decision.name
        if decision == "ASSIGNED":
            self.next_action[agv] += 1
            self.actions_assigned += 1
        else:
            self.refused["action " + decision] += 1

    def start(self):
        for agv in self.robots:
            for _ in range(ORDERS_AHEAD):
                self.assign_next(agv)
        self._thread.start()

    def stop_assigning(self):
        self.assigning = False

    def stop(self):
        self._stop.set()
        self._thread.join()

    def open_orders(self):
        return sum(len(orders) for orders in self.in_flight.values())

    def _run(self):
        short = set()  # robots with fewer than ORDERS_AHEAD orders (an assignment was refused)
        actions_due = time.monotonic() + ACTION_EVERY / len(self.robots)
        action_turn = 0
        while not self._stop.is_set():
            try:
                agv, order_id = self.fleet.done.get(timeout=0.05)
                self.in_flight[agv].discard(order_id)
                short.add(agv)
            except queue.Empty:
                pass
            if self.assigning:
                for agv in list(short):
                    while len(self.in_flight[agv]) < ORDERS_AHEAD and self.assign_next(agv):
                        pass
                    if len(self.in_flight[agv]) >= ORDERS_AHEAD:
                        short.discard(agv)
                now = time.monotonic()
                while now >= actions_due:  # one robot after the other, spread over ACTION_EVERY
                    self.send_action(self.robots[action_turn % len(self.robots)])
                    action_turn += 1
                    actions_due += ACTION_EVERY / len(self.robots)


class RobotProcess:
    def __init__(self, build, address, robots, drive_seconds, prefix=()):
        env = dict(os.environ, PYTHONPATH=str(build / "python"))
        self.process = subprocess.Popen(
            [*prefix, "/usr/bin/python3", str(HERE / "restart_robots.py"), address, str(robots), str(drive_seconds)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline().strip()
        while line and line != "ready" and prefix:  # what a wrapper such as heaptrack says first
            print(line, file=sys.stderr)
            line = self.process.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"the robot process did not start: {line!r}")

    def tally(self):
        self.process.stdin.write("?\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def rss(self):
        return rss_mib(self.process.pid)

    def stop(self):
        try:
            self.process.stdin.write("stop\n")
            self.process.stdin.flush()
            self.process.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def wait_back(fleet, since_kill, since_answer):
    """Waits until every robot is back; returns the per-robot back times (None: never)."""
    deadline = time.monotonic() + BACK_TIMEOUT
    with fleet.lock:
        while time.monotonic() < deadline:
            times = {}
            complete = True
            for agv in fleet.serials:
                online, state = fleet.online_at.get(agv, 0.0), fleet.state_at.get(agv, 0.0)
                back = online > since_kill and state > since_answer
                times[agv] = max(online, state) if back else None
                complete = complete and back
            if complete:
                return times
            fleet.lock.wait(0.1)
    return fleet.back_times(since_kill, since_answer)


def run(args):
    os.environ.setdefault("PYTHONPATH", "")
    sys.path.insert(0, str(args.build / "python"))
    from kestrun._tessol import master, transport, types

    results = {"robots": args.robots, "restarts": [], "memory": []}
    serials = [f"{MANUFACTURER}/r{i}" for i in range(args.robots)]
    with Broker() as broker:
        fleet = Fleet(types, serials)
        client = transport.create_default_client_shared(broker.address, f"restart-bench-{time.monotonic_ns()}")
        fleet_master = master.VDA5050Master.make(client)
        fleet_master.on_state(fleet.on_state)
        fleet_master.on_connection(fleet.on_connection)
        fleet_master.on_order_complete(fleet.on_order_complete)
        fleet_master.on_order_rejected(fleet.on_order_rejected)
        fleet_master.on_broker_disconnected(lambda: fleet.broker_events.update(["disconnected"]))
        fleet_master.on_broker_reconnected(lambda: fleet.broker_events.update(["reconnected"]))
        fleet_master.connect()
        for i in range(args.robots):
            fleet_master.onboard_agv(MANUFACTURER, f"r{i}", 10, False)

        started = time.monotonic()
        robots = RobotProcess(args.build, broker.address, args.robots, args.drive_seconds, args.robot_prefix.split())
        first = wait_back(fleet, 0.0, started)
        if any(t is None for t in first.values()):
            raise RuntimeError(f"only {sum(t is not None for t in first.values())} of {args.robots} robots "
                               f"came ONLINE with a State")
        print(f"{args.robots} robots ONLINE with a State {max(first.values()) - started:.1f} s after start; "
              f"robot process {robots.rss():.1f} MiB", flush=True)
        driver = Driver(master, types, fleet_master, fleet, serials)
        driver.start()

        def note_memory(label):
            results["memory"].append({"at": round(time.monotonic() - started, 1), "label": label,
                                      "rss_mib": robots.rss()})

        note_memory("start")
        robot_back = []
        for restart in range(args.restarts):
            time.sleep(args.interval)
            if args.freeze:
                os.kill(broker._process.pid, signal.SIGSTOP)
                time.sleep(args.freeze)
            killed = time.monotonic()
            broker.kill()
            time.sleep(args.down)
            fleet.mark()
            broker.restart()
            answered = time.monotonic()
            times = wait_back(fleet, killed, answered)
            missing = [agv for agv, t in times.items() if t is None]
            backs = [t - answered for t in times.values() if t is not None]
            robot_back += backs
            entry = {"back_s": None if missing else max(backs), "missing": len(missing),
                     "robot_median_s": statistics.median(backs) if backs else None,
                     "found_by_state_request": fleet.found_by_request}
            results["restarts"].append(entry)
            note_memory(f"restart {restart + 1}")
            print(f"restart {restart + 1}: " + (f"{len(missing)} robots not back within {BACK_TIMEOUT:g} s"
                                                if missing else f"fleet back in {entry['back_s']:.2f} s")
                  + f" (median robot {entry['robot_median_s'] or 0:.2f} s, {entry['found_by_state_request']} "
                  f"first seen through a stateRequest); robot process "
                  f"{results['memory'][-1]['rss_mib'] or float('nan'):.1f} MiB; {driver.assigned} orders assigned",
                  flush=True)
        time.sleep(min(args.interval, 10.0))

        # Let the fleet finish what it was given, then count.
        driver.stop_assigning()
        deadline = time.monotonic() + DRAIN_TIMEOUT
        while driver.open_orders() and time.monotonic() < deadline:
            time.sleep(0.2)
        driver.stop()
        time.sleep(1.0)  # the last instant actions reach the robots
        note_memory("end")
        tally = robots.tally()
        robots.stop()
        fleet_master.disconnect()

    with fleet.lock:
        completed = sum(1 for count in fleet.completed.values() if count)
        completed_twice = sum(1 for count in fleet.completed.values() if count > 1)
        rejected = sum(1 for key in fleet.rejected if key not in fleet.completed)
    backs = [r["back_s"] for r in results["restarts"] if r["back_s"] is not None]
    results.update({
        "back_s": percentiles(backs),
        "never_back": sum(r["back_s"] is None for r in results["restarts"]),
        "robot_back_s": percentiles(robot_back),
        "orders": {"assigned": driver.assigned, "completed": completed, "completed_twice": completed_twice,
                   "rejected": rejected, "lost": driver.open_orders(), "refused": dict(driver.refused),
                   "nodes_driven": tally["nodes"], "nodes_driven_twice": tally["nodes_twice"]},
        "actions": {"assigned": driver.actions_assigned, "run": tally["actions"],
                    "lost": driver.actions_assigned - tally["actions"], "run_twice": tally["actions_twice"]},
    })
    half = [m for m in results["memory"] if m["at"] >= results["memory"][-1]["at"] / 2 and m["rss_mib"]]
    if len(half) >= 2 and half[-1]["at"] > half[0]["at"]:
        results["memory_slope_mib_per_min"] = (half[-1]["rss_mib"] - half[0]["rss_mib"]) / (
            (half[-1]["at"] - half[0]["at"]) / 60)
    return results


def show(results):
    def triple(p, unit):
        return "none" if p is None else f"{p['min']:.2f} / {p['median']:.2f} / {p['max']:.2f} {unit}"

    print(f"\nfleet under broker restarts: {results['robots']} robots, {len(results['restarts'])} restarts")
    each = ", ".join("never" if r["back_s"] is None else f"{r['back_s']:.2f}" for r in results["restarts"])
    print(f"  back (fleet, per restart)  {triple(results['back_s'], 's')}  [{each}]"
          + (f"; {results['never_back']} restarts never back" if results["never_back"] else ""))
    print(f"  back (robot, pooled)       {triple(results['robot_back_s'], 's')}")
    o, a = results["orders"], results["actions"]
    print(f"  orders   assigned {o['assigned']}, completed {o['completed']}, rejected {o['rejected']}, "
          f"lost {o['lost']}, completed twice {o['completed_twice']}, nodes driven twice {o['nodes_driven_twice']} "
          f"of {o['nodes_driven']}" + (f"; refused {o['refused']}" if o["refused"] else ""))
    print(f"  actions  assigned {a['assigned']}, run {a['run']}, lost {a['lost']}, run twice {a['run_twice']}")
    memory = results["memory"]
    print(f"  robot process memory  " + ", ".join(f"{m['label']} {m['rss_mib']:.1f}" for m in memory
                                                  if m["rss_mib"] is not None) + " MiB"
          + (f"; slope over the second half {results['memory_slope_mib_per_min']:+.2f} MiB/min"
             if "memory_slope_mib_per_min" in results else ""))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--robots", type=int, default=200)
    parser.add_argument("--restarts", type=int, default=5)
    parser.add_argument("--interval", type=float, default=20.0, help="seconds between restarts (default 20)")
    parser.add_argument("--down", type=float, default=2.0, help="seconds the broker stays away (default 2)")
    parser.add_argument("--freeze", type=float, default=0.0,
                        help="seconds the broker is frozen (SIGSTOP) before each kill (default none)")
    parser.add_argument("--drive-seconds", type=float, default=0.5, help="per node (default 0.5)")
    parser.add_argument("--robot-prefix", default="",
                        help="words put before the robot process's command, e.g. 'heaptrack -o /tmp/robots'")
    parser.add_argument("--json", action="store_true", help="print the results as JSON too")
    args = parser.parse_args(argv)
    results = run(args)
    show(results)
    if args.json:
        print(json.dumps(results))
    o, a = results["orders"], results["actions"]
    clean = not (results["never_back"] or o["lost"] or o["completed_twice"] or o["nodes_driven_twice"]
                 or a["lost"] or a["run_twice"])
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
