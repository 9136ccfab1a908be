#!/usr/bin/python3
"""kestrun fleet demo: a master control and two simulated vehicles, end to end over a real broker.

Starts a private mosquitto on a free port of 127.0.0.1 and a sniffer that checks every message on
`uagv/#` against the published VDA 5050 2.0.0 schemas. A master control onboards the vehicles
acme/r1 and acme/r2 (queues of one order, nothing dropped), logs every event it receives, and
loads a good and a broken plant layout. A migration-layer fleet runs both vehicles, simulated
here: each drive to a node takes a moment, actions succeed or fail as the scenario says.

  r1: order A with a pick action; update A/1 stitched onto A; order B (queued behind A); A again
      (ignored as a duplicate); an order for a vehicle never onboarded; initPosition.
  r2: orders C, D (queued) and E (refused: the queue is full); an instant action its factsheet
      does not offer; startPause and stopPause while D runs; a drop action of D that fails while
      D itself completes.

With --chaos the broker is restarted while the orders are under way: every client reconnects
and every order still completes. The run ends with tables of the decisions, the events and the
messages on the wire, and PASS or FAIL; the exit status is 0 only on PASS.
"""
import argparse
import collections
import os
import pathlib
import sys
import threading
import time
import traceback

from kestrun._tessol import master, rmf_migration, transport
from kestrun_testing.broker import Broker

import demo_report
from demo_events import BROKER, BROKER_EVENTS, EVENTS, EventLog
from demo_messages import action, factsheet, instant_actions, layout_nodes, order
from demo_robots import Gate, SimulatedRobot
from demo_wire import Sniffer

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent
LAYOUT = HERE / "layouts" / "hall-1.lif.json"
BROKEN_LAYOUT = HERE / "layouts" / "hall-1-broken.lif.json"
MANUFACTURER = "acme"
INSTANT_ACTIONS = ["initPosition", "startPause", "stopPause", "stateRequest", "cancelOrder"]
NODE_ACTIONS = ["pick", "drop"]
# The longest wait for any one step. A step normally takes well under a second.
STEP_TIMEOUT = float(os.environ.get("KESTRUN_DEMO_STEP_TIMEOUT", "30"))


class StepTimeout(Exception):
    pass


class Decision(collections.namedtuple("Decision", "vehicle request expected got")):
    @property
    def ok(self):
        return self.expected == self.got


def online_announcements(messages, serial):
    return sum(topic.endswith(f"/{serial}/connection") and (document or {}).get("connectionState") == "ONLINE"
               for topic, document in messages)


def default_schema_dir():
    """vda5050-2.0.0/ of KESTRUN_CONFORMANCE_DIR when that is set, else this source tree's copy."""
    base = os.environ.get("KESTRUN_CONFORMANCE_DIR") or SOURCE_TREE / "conformance"
    return pathlib.Path(base) / "vda5050-2.0.0"


def shown(path):
    """A path as the log shows it: relative to the source tree when inside it, so that the output
    does not depend on where the tree lies."""
    path = pathlib.Path(path).resolve()
    return str(path.relative_to(SOURCE_TREE)) if path.is_relative_to(SOURCE_TREE) else str(path)


class Demo:
    def __init__(self, chaos, quiet, schema_dir):
        self.chaos = chaos
        self.schema_dir = schema_dir
        self.started = time.monotonic()
        self._print_lock = threading.Lock()
        self.events = EventLog(self.log, quiet)
        self.decisions = []
        self.checks = []  # (what, ok, detail)
        self.sniffer = None
        self.master = None
        self.master_client = None
        self.adapter = None
        self.robots = {}
        self.nodes = layout_nodes(LAYOUT)
        # The scenario's holds, so that each decision meets the fleet in a known state: arriving
        # at the last node of A waits until r1 took the update A/1 (and, with --chaos, until the
        # broker is back); arriving at C's last node waits until the master decided on E; D's last
        # node waits until r2 was paused and resumed.
        self.hold_a, self.hold_c, self.hold_d = Gate(False), Gate(False), Gate(False)

    # --- output -------------------------------------------------------------------------------

    def log(self, line):
        with self._print_lock:
            print(f"{time.monotonic() - self.started:7.3f}  {line}", flush=True)

    def step(self, what):
        self.log(f"-- {what}")

    def say(self, lines):
        with self._print_lock:
            print("\n".join(lines), flush=True)

    def check(self, what, ok, detail=""):
        self.checks.append((what, bool(ok), detail))
        if not ok:
            self.log(f"CHECK FAILED: {what} {detail}")
        return ok

    @staticmethod
    def agv(serial):
        return f"{MANUFACTURER}/{serial}"

    # --- waiting ------------------------------------------------------------------------------

    def wait(self, what, predicate):
        """Waits for a condition on the master's events, or fails the step."""
        if not self.events.wait_for(predicate, STEP_TIMEOUT):
            raise StepTimeout(f"no {what} within {STEP_TIMEOUT:g} s")

    def wait_wire(self, what, predicate):
        if not self.sniffer.wait_for(predicate, STEP_TIMEOUT):
            raise StepTimeout(f"no {what} on the wire within {STEP_TIMEOUT:g} s")

    # --- requests to the master ---------------------------------------------------------------

    def assign_order(self, serial, label, message, expected):
        result = self.master.assign_order(MANUFACTURER, serial, message)
        return self._decided(serial, label, expected, result)

    def assign_instant_actions(self, serial, label, message, expected):
        result = self.master.assign_instant_actions(MANUFACTURER, serial, message)
        return self._decided(serial, label, expected, result)

    def _decided(self, serial, label, expected, result):
        decision = Decision(self.agv(serial), label, expected, result.decision.name)
        self.decisions.append(decision)
        reasons = "; ".join(e.error_description or e.error_type for e in result.errors)
        self.log(f"{'master':<8} {label} for {serial}: {decision.got}"
                 f"{f' ({reasons})' if reasons else ''}{'' if decision.ok else f', expected {expected}'}")
        return result

    # --- the run ------------------------------------------------------------------------------

    def run(self, broker):
        self.log(f"broker {broker.address}; schemas {shown(self.schema_dir)}")
        self.log("seconds, then who: 'master' (its decisions), 'acme/rN' (an event the master received "
                 "about rN), 'rN' (rN's vehicle program)")
        self.start_sniffer(broker)
        self.start_master(broker)
        self.load_layouts()
        self.start_fleet(broker)
        self.first_orders()
        if self.chaos:
            self.restart_broker(broker)
        self.release_holds()
        self.pause_r2()
        self.localize_r1()
        self.wait_for_all_orders()

    def start_sniffer(self, broker):
        self.sniffer = Sniffer(broker.address, str(self.schema_dir))
        self.sniffer.start()
        # The vehicles' maker publishes their factsheets; the master checks instant actions
        # against them.
        for serial in ("r1", "r2"):
            self.sniffer.publish(f"uagv/v2/{MANUFACTURER}/{serial}/factsheet",
                                 factsheet(MANUFACTURER, serial, INSTANT_ACTIONS, NODE_ACTIONS), retain=True)
        # Once they come back to the sniffer, the broker holds them for every later subscriber.
        self.wait_wire("factsheets", lambda messages: sum(t.endswith("/factsheet") for t, _ in messages) == 2)

    def start_master(self, broker):
        self.master_client = transport.create_default_client_shared(broker.address, "fleet-demo-master")
        self.master = master.VDA5050Master.make(self.master_client)
        self.events.register(self.master)
        self.step("the master control connects and onboards r1 and r2")
        self.master.connect()
        result = self.master.onboard_agv_batch(
            [master.OnboardSpec(MANUFACTURER, serial, max_queue_size=1, drop_oldest=False)
             for serial in ("r1", "r2")])
        onboarded = sorted(spec.serial_number for spec in result.onboarded)
        self.log(f"{'master':<8} onboarded {', '.join(onboarded)}")
        self.check("master onboards r1 and r2", onboarded == ["r1", "r2"], ", ".join(onboarded))

    def load_layouts(self):
        self.step("the master control loads a plant layout and a broken one")
        good = self.master.load_layout_from_config(str(LAYOUT))
        self.log(f"{'master':<8} layout {LAYOUT.name}: {'loaded' if good['success'] else 'refused'}")
        self.check("the plant layout loads", good["success"] and not good["errors"], "; ".join(good["errors"]))
        broken = self.master.load_layout_from_config(str(BROKEN_LAYOUT))
        self.log(f"{'master':<8} layout {BROKEN_LAYOUT.name}: "
                 f"{'loaded' if broken['success'] else 'refused'}, {len(broken['errors'])} errors")
        for error in broken["errors"]:
            self.log(f"{'':<8}   {error}")
        self.check("the broken layout is refused with its errors", not broken["success"] and broken["errors"],
                   f"{len(broken['errors'])} errors")

    def start_fleet(self, broker):
        self.step("the migration layer starts r1 and r2")
        self.adapter = rmf_migration.Adapter.make()
        fleet = self.adapter.add_vda5050_fleet(
            rmf_migration.FleetConfiguration("demo-fleet", broker.address, "fleet-demo"))
        for serial, start, options in (
                ("r1", "n1", dict(holds={"n3": self.hold_a})),
                ("r2", "m1", dict(holds={"m2": self.hold_c, "m4": self.hold_d},
                                  failing_actions={"drop": "no load on the deck"}))):
            node = self.nodes[start]
            robot = SimulatedRobot(serial, (node["mapId"], node["x"], node["y"], node["theta"]), self.log,
                                   **options)
            robot.add_to(fleet, rmf_migration.RobotConfiguration(MANUFACTURER, serial), localize=serial == "r1")
            robot.handle.more().initialize_position(node["x"], node["y"], node["theta"], node["mapId"])
            self.robots[serial] = robot
        self.adapter.start()
        for serial in self.robots:
            agv = self.agv(serial)
            self.wait(f"ONLINE connection, state and factsheet of {agv}",
                      lambda log: log.connection.get(agv) == "ONLINE" and log.count(agv, "state")
                      and log.count(agv, "factsheet"))

    def first_orders(self):
        nodes = self.nodes
        self.step("r1: order A, the stitched update A/1, B (queued), A again, and a vehicle never onboarded")
        order_a = order(nodes, "A", 0, ["n1", "n2", "n3"],
                        actions={"n2": [action("pick", "A-pick", loadType="EPAL")]})
        self.assign_order("r1", "order A/0", order_a, "ASSIGNED")
        self.assign_order("r1", "order A/1 (stitched)", order(nodes, "A", 1, ["n3", "n4"], 4), "ASSIGNED")
        self.assign_order("r1", "order B/0", order(nodes, "B", 0, ["n4", "n1"]), "ASSIGNED")
        self.assign_order("r1", "order A/0 again", order_a, "DUPLICATE_IGNORED")
        self.assign_order("r9", "order X/0", order(nodes, "X", 0, ["n1", "n2"]), "AGV_NOT_ONBOARDED")
        self.check("B waits in the master's queue while r1 runs A",
                   self.master.get_agv(MANUFACTURER, "r1").get_pending_order_count() == 1)

        self.step("r2: order C, D (queued), E (one too many), and an action its factsheet does not offer")
        self.assign_order("r2", "order C/0", order(nodes, "C", 0, ["m1", "m2"]), "ASSIGNED")
        self.assign_order("r2", "order D/0", order(nodes, "D", 0, ["m2", "m3", "m4"],
                                                   actions={"m3": [action("drop", "D-drop")]}), "ASSIGNED")
        self.assign_order("r2", "order E/0", order(nodes, "E", 0, ["m4", "m1"]), "AGV_QUEUE_FULL")
        self.assign_instant_actions("r2", "instant action honk", instant_actions(action("honk", "r2-honk", "NONE")),
                                    "AGV_CANNOT_PERFORM_ACTION")

        r1 = self.agv("r1")
        self.wait("state of r1 on update A/1", lambda log: ("A", 1) in log.state_orders[r1])

    def restart_broker(self, broker):
        reconnects = self.events.count(BROKER, "broker_reconnected")
        self.step("chaos: the broker restarts while the orders are under way")
        broker.restart()
        self.wait("reconnection of the master", lambda log: log.count(BROKER, "broker_reconnected") > reconnects)
        # Every client is back once each vehicle has announced itself ONLINE again (the broker
        # kept no retained message) and its states reach both the master and the sniffer.
        seen = {serial: len(self.sniffer.messages(f"/{serial}/state")) for serial in self.robots}
        states = {serial: self.events.count(self.agv(serial), "state") for serial in self.robots}
        for serial in self.robots:
            agv = self.agv(serial)
            self.wait_wire(f"ONLINE connection of {agv} after the restart",
                           lambda messages: online_announcements(messages, serial) >= 2)
            self.wait(f"ONLINE connection of {agv} after the restart",
                      lambda log: log.connection.get(agv) == "ONLINE")
            self.wait(f"state of {agv} after the restart", lambda log: log.count(agv, "state") > states[serial])
            self.wait_wire(f"state of {agv} after the restart",
                           lambda messages: sum(t.endswith(f"/{serial}/state") for t, _ in messages) > seen[serial])
        self.step("chaos: every client is back")

    def release_holds(self):
        self.step("r1 and r2 drive on")
        self.hold_a.open()
        self.hold_c.open()

    def pause_r2(self):
        r2 = self.agv("r2")
        self.wait("state of r2 on order D", lambda log: ("D", 0) in log.state_orders[r2])
        self.step("r2: pause and resume while D runs")
        self.assign_instant_actions("r2", "startPause", instant_actions(action("startPause", "r2-pause")),
                                    "ASSIGNED")
        self.wait("pause of r2", lambda log: True in log.paused[r2])
        self.assign_instant_actions("r2", "stopPause", instant_actions(action("stopPause", "r2-resume")),
                                    "ASSIGNED")
        self.wait("end of the pause of r2", lambda log: log.paused[r2][-1:] == [False])
        self.hold_d.open()

    def localize_r1(self):
        r1 = self.agv("r1")
        self.wait("completion of B on r1, standing",
                  lambda log: "B" in log.completed[r1] and not log.last_state[r1].driving)
        self.step("r1: initPosition once B is done")
        init = action("initPosition", "r1-init", x=0.5, y=0.25, theta=0.0, mapId="hall-1", lastNodeId="n1")
        self.assign_instant_actions("r1", "initPosition", instant_actions(init), "ASSIGNED")

        def at_new_position(log):
            position = log.last_state[r1].agv_position
            return position is not None and (position.x, position.y) == (0.5, 0.25)

        self.wait("state of r1 at its new position", at_new_position)

    def wait_for_all_orders(self):
        for serial, orders in (("r1", {"A", "B"}), ("r2", {"C", "D"})):
            agv = self.agv(serial)
            self.wait(f"completion of {', '.join(sorted(orders))} on {agv}",
                      lambda log: orders <= set(log.completed[agv]))

    # --- the end ------------------------------------------------------------------------------

    def stop(self):
        """Stops the fleet, the master and the sniffer, whatever state the run ended in."""
        self.step("the fleet, the master and the sniffer stop")
        steps = [("stop the fleet", self.stop_fleet), ("disconnect the master", self.master and self.master.disconnect),
                 ("stop the sniffer", self.sniffer and self.sniffer.stop)]
        for what, step in steps:
            if not step:
                continue
            try:
                step()
            except Exception as error:  # the next step still runs
                self.check(f"{what} cleanly", False, repr(error))

    def stop_fleet(self):
        if self.adapter is None:
            return
        self.adapter.stop()
        # Each vehicle says goodbye with an OFFLINE connection: wait until master and sniffer saw it.
        for serial in self.robots:
            agv = self.agv(serial)
            self.check(f"{agv} goes OFFLINE", self.events.wait_for(
                lambda log: log.connection.get(agv) == "OFFLINE", STEP_TIMEOUT))
            if self.sniffer is not None:
                self.sniffer.wait_for(lambda messages: any(
                    t.endswith(f"/{serial}/connection") and (d or {}).get("connectionState") == "OFFLINE"
                    for t, d in messages), STEP_TIMEOUT)

    def final_checks(self):
        r1, r2 = self.robots.get("r1"), self.robots.get("r2")
        wire = {serial: [(d or {}).get("orderId", "?") + "/" + str((d or {}).get("orderUpdateId", "?"))
                         for d in self.sniffer.messages(f"/{serial}/order")] for serial in ("r1", "r2")}
        if self.chaos:
            # After the broker's restart the master sends again an order that no State has shown yet
            # (it may have been lost with the broker); the vehicle ignores a copy it already has.
            wire = {serial: [o for i, o in enumerate(orders) if i == 0 or orders[i - 1] != o]
                    for serial, orders in wire.items()}
        self.check("orders sent to r1: A/0, A/1, B/0", wire["r1"] == ["A/0", "A/1", "B/0"], ", ".join(wire["r1"]))
        self.check("orders sent to r2: C/0, D/0 (E never)", wire["r2"] == ["C/0", "D/0"], ", ".join(wire["r2"]))
        if r1 and r2:
            driven = {serial: self.robots[serial].requests_of("navigate") for serial in self.robots}
            self.check("r1 drove n2, n3, n4, n1", driven["r1"] == ["n2", "n3", "n4", "n1"], ", ".join(driven["r1"]))
            self.check("r2 drove m2, m3, m4", driven["r2"] == ["m2", "m3", "m4"], ", ".join(driven["r2"]))
            self.check("r1 picked at n2 and was localized",
                       r1.requests_of("action") == ["pick"] and r1.requests_of("localize") == [(0.5, 0.25, 0.0)],
                       f"actions {r1.requests_of('action')}, localized {r1.requests_of('localize')}")
        for serial, orders in (("r1", ["A", "B"]), ("r2", ["C", "D"])):
            agv = self.agv(serial)
            done = self.events.completed[agv]
            self.check(f"{agv} completed {' and '.join(orders)}", done == orders, ", ".join(done) or "none")
            # A broker that shuts down publishes the wills of its clients: with --chaos the master
            # may see CONNECTIONBROKEN before it loses its own connection.
            unwanted = ["order_rejected", "errors_appeared", "state_timeout"] + ([] if self.chaos else ["connection_broken"])
            seen = [f"{event} {self.events.count(agv, event)}" for event in unwanted if self.events.count(agv, event)]
            self.check(f"{agv}: no {', '.join(unwanted)}", not seen, ", ".join(seen))
        paused = self.events.paused[self.agv("r2")]
        self.check("r2 paused and resumed", paused == [True, False], str(paused))
        drop = [s for s in getattr(self.events.last_state.get(self.agv("r2")), "action_states", [])
                if s.action_id == "D-drop"]
        self.check("r2's drop failed with its reason, and D went on",
                   len(drop) == 1 and drop[0].action_status.name == "FAILED"
                   and drop[0].result_description == "no load on the deck",
                   f"{drop[0].action_status.name}: {drop[0].result_description}" if drop else "no action state")
        outages = self.events.count(BROKER, "broker_disconnected"), self.events.count(BROKER, "broker_reconnected")
        expected = "at least one outage and reconnection" if self.chaos else "no outage"
        self.check(f"broker: {expected}", (outages[0] >= 1 and outages[1] >= 1) if self.chaos else outages == (0, 0),
                   f"{outages[0]} disconnected, {outages[1]} reconnected")
        total, failed = sum(self.sniffer.counts.values()), sum(self.sniffer.failures.values())
        self.check("every message on the wire passes its schema", total and not failed,
                   f"{failed} of {total} failed")

    def report(self):
        columns = [self.agv(serial) for serial in ("r1", "r2")] + [BROKER]
        lines = demo_report.decisions_table(self.decisions)
        lines += demo_report.events_table(EVENTS, columns, self.events.counts,
                                          lambda column, name: (column == BROKER) == (name in BROKER_EVENTS))
        if self.sniffer is not None:
            lines += demo_report.wire_table(self.sniffer.counts, self.sniffer.failures, self.sniffer.findings)
        lines += demo_report.checks_table(self.checks)
        self.say(lines)
        passed = all(d.ok for d in self.decisions) and all(ok for _, ok, _ in self.checks)
        messages = sum(self.sniffer.counts.values()) if self.sniffer else 0
        failures = sum(self.sniffer.failures.values()) if self.sniffer else 0
        wrong = sum(not d.ok for d in self.decisions)
        self.say(["", f"{'PASS' if passed else 'FAIL'}: {len(self.decisions) - wrong} of {len(self.decisions)} "
                      f"decisions as expected, {sum(ok for _, ok, _ in self.checks)} of {len(self.checks)} checks, "
                      f"{messages} messages with {failures} schema failures, "
                      f"{time.monotonic() - self.started:.1f} s{' (broker restarted)' if self.chaos else ''}"])
        return passed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chaos", action="store_true", help="restart the broker while the orders run")
    parser.add_argument("--quiet", action="store_true", help="leave states and visualizations out of the log")
    parser.add_argument("--schemas", type=pathlib.Path, default=default_schema_dir(),
                        help="folder of the published VDA 5050 2.0.0 schemas (default: %(default)s)")
    args = parser.parse_args(argv)
    if not (args.schemas / "state.schema").is_file():
        print(f"fleet demo: no VDA 5050 schemas in {args.schemas}; give --schemas the folder that holds "
              "state.schema, or KESTRUN_CONFORMANCE_DIR the folder above vda5050-2.0.0/",
              file=sys.stderr)
        return 2

    demo = Demo(args.chaos, args.quiet, args.schemas)
    with Broker() as broker:
        try:
            demo.run(broker)
        except StepTimeout as error:
            demo.check("the scenario runs to its end", False, str(error))
        except Exception:  # the summary still shows how far the run came
            demo.check("the scenario runs to its end", False, traceback.format_exc().strip().splitlines()[-1])
            traceback.print_exc()
        finally:
            demo.stop()
    if demo.sniffer is not None:
        try:
            demo.final_checks()
        except Exception:
            demo.check("the final checks run", False, traceback.format_exc().strip().splitlines()[-1])
            traceback.print_exc()
    return 0 if demo.report() else 1


if __name__ == "__main__":
    sys.exit(main())
