"""Simulated vehicles behind the migration layer: each drives to a node in a short time, runs its
actions, and reports every request through the CommandExecution it came with."""
import threading

from kestrun._tessol import rmf_migration, types


def velocity(forward):
    value = types.Velocity()
    value.vx, value.vy, value.omega = forward, 0.0, 0.0
    return value


class Gate:
    """Work waits here while the gate is closed and runs, in order, when it opens; work handed to
    an open gate runs at once. Nothing blocks: a closed gate only keeps the work for later."""

    def __init__(self, is_open=True):
        self._lock = threading.Lock()
        self._open = is_open
        self._waiting = []

    def then(self, work):
        with self._lock:
            if not self._open:
                self._waiting.append(work)
                return
        work()

    def open(self):
        with self._lock:
            self._open = True
            waiting, self._waiting = self._waiting, []
        for work in waiting:
            work()

    def close(self):
        with self._lock:
            self._open = False


class SimulatedRobot:
    """One vehicle's program. `holds` maps node ids to gates: arriving at such a node waits for
    its gate, so the scenario decides when an order may finish. A paused robot (startPause)
    arrives nowhere until stopPause."""

    def __init__(self, name, pose, log, drive_seconds=0.15, action_seconds=0.1, failing_actions=None,
                 holds=None, battery=0.9):
        self.name = name
        self.map, self.pose = pose[0], list(pose[1:])
        self.battery = battery
        self.log = log
        self.drive_seconds = drive_seconds
        self.action_seconds = action_seconds
        self.failing_actions = dict(failing_actions or {})  # action type -> failure message
        self.holds = dict(holds or {})
        self.motion = Gate()
        self.handle = None  # the RobotUpdateHandle, once the robot is added to a fleet
        self.requests = []  # (kind, what) in arrival order
        self._lock = threading.Lock()

    def add_to(self, fleet, configuration, localize=False):
        callbacks = rmf_migration.RobotCallbacks(self.navigate, self.stop, self.action_executor)
        if localize:
            callbacks.localize = self.localize
        state = rmf_migration.RobotState(self.map, self.pose, self.battery)
        self.handle = fleet.add_robot(self.name, state, configuration, callbacks)
        return self.handle

    def requests_of(self, kind):
        with self._lock:
            return [what for k, what in self.requests if k == kind]

    def _note(self, kind, what, line):
        with self._lock:
            self.requests.append((kind, what))
        self.log(f"{self.name:<8} {line}")

    # --- the four callables of the migration layer ----------------------------------------

    def navigate(self, destination, execution):
        x, y, yaw = destination.position
        self._note("navigate", destination.name, f"drive to {destination.name} ({x:g}, {y:g})")

        def arrive():
            self.pose = [x, y, yaw]
            self.battery = max(0.0, self.battery - 0.01)
            self.handle.update(rmf_migration.RobotState(destination.map, self.pose, self.battery),
                               execution.identifier)
            self.handle.more().set_velocity(velocity(0.0))
            execution.finished()

        def drive():
            self.handle.more().set_velocity(velocity(1.0))
            threading.Timer(self.drive_seconds, lambda: self.motion.then(arrive)).start()

        self.holds.get(destination.name, Gate()).then(drive)

    def stop(self, identifier):
        self._note("action", "startPause", "pause")
        self.motion.close()

    def action_executor(self, action_type, parameters, execution):
        failure = self.failing_actions.get(action_type)
        given = " ".join(f"{p['key']}={p['value']}" for p in parameters or [])
        self._note("action", action_type, f"{action_type} {given}".rstrip() + (f": fails, {failure}" if failure else ""))
        if action_type == "stopPause":
            self.motion.open()
            execution.finished()
            return
        report = (lambda: execution.failed(failure)) if failure else execution.finished
        threading.Timer(self.action_seconds, report).start()

    def localize(self, destination, execution):
        x, y, yaw = destination.position
        self._note("localize", (x, y, yaw), f"localize at ({x:g}, {y:g}, {yaw:g}) on {destination.map}")
        self.map, self.pose = destination.map, [x, y, yaw]
        execution.finished()
