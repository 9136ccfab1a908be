"""The fleet benchmark: the master with a Python on_state against a bare Paho C subscriber that only
counts, both fed by the same load of pre-encoded 1.6 KB States on a private broker, in interleaved
runs of one program run.

Usage: /usr/bin/python3 bench/fleet_bench.py BUILD_DIR [--runs N] [--json]   (what `make bench-fleet` runs)

Measured, each as min / median / max over the runs, 5 unless told (the ratio of each run pair too):
  cpu/<n>     process CPU per State received at 5,000 States/s over n vehicles (10, 100, 1,000)
  rate/<n>    States per second taken while the load comes as fast as the broker passes it
  idle1000    share of one core at 1,000 vehicles x 1 State/s
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

from kestrun_testing.broker import Broker  # noqa: E402
from kestrun_testing.vda5050_schemas import default_schema_dir, schema_errors  # noqa: E402

SIZES = (10, 100, 1000)
PACED_RATE = 5000  # States per second
PACED_SECONDS = 3.0
FLOOD_SECONDS = 2.0
SLOW_SECONDS = 5.0  # 1,000 vehicles once a second
SETTLE_SECONDS = 1.5  # a subscriber whose count stops growing this long has taken all it will


def cpu_seconds(pid):
    """CPU time of every thread of process `pid` so far, from the scheduler's nanosecond counts."""
    total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


class Listener:
    """A subscriber process: the bare Paho C one, the master with a Python on_state ("master"), or the
    master with a C++ on_state ("master-cpp")."""

    def __init__(self, kind, build, address, vehicles):
        self.kind = kind
        if kind == "bare":
            command = [str(build / "bench" / "kestrun_bare_subscriber"), address, f"bare-{time.monotonic_ns()}"]
            env = None
        elif kind == "master-cpp":
            command = [str(build / "bench" / "kestrun_fleet_master"), address, str(vehicles)]
            env = None
        else:
            command = ["/usr/bin/python3", str(HERE / "fleet_master.py"), address, str(vehicles)]
            env = dict(os.environ, PYTHONPATH=str(build / "python"))
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"{kind} listener did not start: {line!r}")

    def query(self):
        self.process.stdin.write("?\n")
        self.process.stdin.flush()
        count, first, last = (int(x) for x in self.process.stdout.readline().split())
        return count, first, last

    def settle(self, target, timeout=60.0):
        """Waits until the count reaches `target` or stops growing; returns the last answer."""
        deadline = time.monotonic() + timeout
        answer = self.query()
        changed_at = time.monotonic()
        while answer[0] < target and time.monotonic() < deadline:
            time.sleep(0.05)
            again = self.query()
            if again[0] != answer[0]:
                changed_at = time.monotonic()
            elif time.monotonic() - changed_at > SETTLE_SECONDS:
                return again
            answer = again
        return answer

    def cpu(self):
        return cpu_seconds(self.process.pid)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# The header id the next load starts at: ids go on from load to load, as a vehicle's do, since
# the master drops a State whose id is not newer than its vehicle's last, or too far ahead of it.
_next_header_id = 1


def load(build, address, vehicles, rate, seconds):
    global _next_header_id
    out = subprocess.run([str(build / "bench" / "kestrun_state_load"), address, str(vehicles), str(rate),
                          str(seconds), str(_next_header_id)],
                         check=True, capture_output=True, text=True).stdout.split()
    _next_header_id = int(out[2])
    return int(out[0]), float(out[1])


def warm_up(listener, build, address, vehicles):
    """Sends one State per vehicle until a round arrives whole: every subscription is in place."""
    for _ in range(10):
        before = listener.query()[0]
        published, _ = load(build, address, vehicles, 20000, vehicles / 20000)
        if listener.settle(before + published, timeout=10)[0] - before >= published:
            return
    raise RuntimeError(f"{listener.kind} listener never received a whole round of {vehicles} States")


def run_once(kind, build, address, vehicles):
    """One listener through the three loads of one size: paced, flood and (at 1,000) slow."""
    listener = Listener(kind, build, address, vehicles)
    result = {}
    try:
        warm_up(listener, build, address, vehicles)

        count0 = listener.query()[0]
        cpu0 = listener.cpu()
        published, _ = load(build, address, vehicles, PACED_RATE, PACED_SECONDS)
        count1 = listener.settle(count0 + published)[0]
        cpu1 = listener.cpu()
        received = count1 - count0
        result["cpu_us_per_state"] = (cpu1 - cpu0) / max(received, 1) * 1e6
        result["paced_received"] = received / published

        count0, _, _ = listener.query()
        started = time.monotonic_ns()
        published, _ = load(build, address, vehicles, 0, FLOOD_SECONDS)
        count1, _, last = listener.settle(count0 + published)
        result["rate"] = (count1 - count0) / ((last - started) / 1e9)

        if vehicles == 1000:
            count0 = listener.query()[0]
            cpu0 = listener.cpu()
            published, elapsed = load(build, address, vehicles, 1000, SLOW_SECONDS)
            listener.settle(count0 + published)
            result["slow_core_percent"] = (listener.cpu() - cpu0) / elapsed * 100
    finally:
        listener.close()
    return result


def summary(values):
    return min(values), statistics.median(values), max(values)


def check_sample(build):
    """The load's State against the published schema (this tree's conformance/, or KESTRUN_CONFORMANCE_DIR's);
    stops the benchmark when the schema is missing or the State fails it."""
    schema_dir = default_schema_dir()
    if not (schema_dir / "state.schema").is_file():
        sys.exit(f"fleet bench: no {schema_dir / 'state.schema'}: the load's State cannot be checked "
                 "(KESTRUN_CONFORMANCE_DIR names the folder above vda5050-2.0.0/)")
    sample = subprocess.run([str(build / "bench" / "kestrun_state_load"), "--sample"], check=True,
                            capture_output=True, text=True).stdout
    found, _ = schema_errors(schema_dir, "state.schema", json.loads(sample))
    if found:
        sys.exit("fleet bench: the load's State fails state.schema: " +
                 "; ".join(f"{path}: {message}" for path, message in found))
    return len(sample.strip()), schema_dir


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5, help="interleaved runs of each listener")
    parser.add_argument("--sizes", type=int, nargs="*", default=list(SIZES))
    parser.add_argument("--kinds", nargs="*", default=["bare", "master"],
                        help="listeners: bare, master (Python on_state), master-cpp (C++ on_state)")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    args = parser.parse_args()
    if "bare" not in args.kinds:
        parser.error("the bare subscriber is the baseline: --kinds needs bare")
    size, schema_dir = check_sample(args.build)
    print(f"fleet bench: States of {size} bytes, valid against {schema_dir / 'state.schema'}", file=sys.stderr)

    results = {}
    with Broker() as broker:
        for vehicles in args.sizes:
            runs = {kind: [] for kind in args.kinds}
            for run in range(args.runs):
                # Interleaved, and the order turned every run: drifts of the shared machine hit all.
                kinds = args.kinds[run % len(args.kinds):] + args.kinds[:run % len(args.kinds)]
                for kind in kinds:
                    print(f"fleet bench: {vehicles} vehicles, run {run + 1}, {kind}", file=sys.stderr)
                    runs[kind].append(run_once(kind, args.build, broker.address, vehicles))
            results[vehicles] = runs

    rows = []
    for vehicles, runs in results.items():
        bare = runs["bare"]
        for kind in args.kinds:
            if kind == "bare":
                continue
            measured = runs[kind]
            handler = "Python" if kind == "master" else "C++"

            def row(label, key, goal):
                b = [r[key] for r in bare]
                m = [r[key] for r in measured]
                ratios = [x / y if y else float("nan") for x, y in zip(m, b)]  # per run pair
                rows.append({"what": label, "master": summary(m), "bare": summary(b), "ratio": summary(ratios),
                             "goal": goal})

            row(f"CPU us/State, {handler} on_state, {PACED_RATE}/s, {vehicles} AGVs", "cpu_us_per_state", "<= 2")
            row(f"share of paced States received, {handler}, {vehicles} AGVs", "paced_received", "1")
            row(f"States/s taken at most, {handler}, {vehicles} AGVs", "rate", ">= 0.6")
            if vehicles == 1000:
                row(f"% of a core, {handler}, 1,000 AGVs x 1 State/s", "slow_core_percent", "<= 2")

    if args.json:
        print(json.dumps(rows, indent=1))
        return
    print(f"{'fleet (master vs bare Paho C subscriber)':<52} {'master min/med/max':>26} "
          f"{'bare min/med/max':>26} {'ratio min/med/max':>20} {'goal':>14}")
    for r in rows:
        fmt = lambda t: "/".join(f"{v:.3g}" for v in t)  # noqa: E731
        print(f"{r['what']:<52} {fmt(r['master']):>26} {fmt(r['bare']):>26} {fmt(r['ratio']):>20} {r['goal']:>14}")


if __name__ == "__main__":
    main()
