"""Where the master's CPU and wake-ups go per State, thread by thread, against the bare Paho C
subscriber, on the loads of the fleet benchmark; one or more builds side by side (a build before a
change and one after), in interleaved runs of one program run.

Usage: /usr/bin/python3 bench/fleet_threads.py BUILD [BUILD ...] [--runs N] [--kinds master master-cpp]
                                                [--paced 10 100 1000] [--json]

Measured for each listener, build and load, as min / median / max over the runs:
  slow        1,000 vehicles x 1 State/s: share of a core, CPU per State and, per thread, CPU and
              times the thread was put on a core ("runs", from /proc/<pid>/task/<tid>/schedstat) per
              State; at this rate every State comes alone, so runs per State count the wake-ups
  paced/<n>   5,000 States/s over n vehicles: CPU per State and runs per State
Threads are named as they name themselves (kestrun-mqtt: the default client's dispatcher,
kestrun-master: the master's event thread); "main" is the process's first thread and "paho" every
other thread without a name of its own (Paho's receiving and sending threads).
"""

import argparse
import json
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "python"))

from fleet_bench import Listener, load, warm_up  # noqa: E402
from kestrun_testing.broker import Broker  # noqa: E402

SLOW_SECONDS = 5.0
PACED_RATE = 5000
PACED_SECONDS = 3.0


def thread_counters(pid):
    """{label: [cpu_seconds, runs]} over the threads of `pid`, grouped by name."""
    groups = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            cpu_ns, _, runs = (int(x) for x in (task / "schedstat").read_text().split())
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        label = "main" if task.name == str(pid) else name if name.startswith("kestrun") else "paho"
        entry = groups.setdefault(label, [0.0, 0])
        entry[0] += cpu_ns / 1e9
        entry[1] += runs
    return groups


def difference(after, before):
    return {label: [after[label][0] - before.get(label, [0.0, 0])[0], after[label][1] - before.get(label, [0.0, 0])[1]]
            for label in after}


def measure(listener, build, address, vehicles, rate, seconds):
    """One load; per State: CPU (us) and runs of each thread group, and the share of a core."""
    count0 = listener.query()[0]
    before = thread_counters(listener.process.pid)
    published, elapsed = load(build, address, vehicles, rate, seconds)
    count1 = listener.settle(count0 + published)[0]
    after = thread_counters(listener.process.pid)
    received = max(count1 - count0, 1)
    threads = difference(after, before)
    total_cpu = sum(cpu for cpu, _ in threads.values())
    return {
        "received": received / published,
        "core_percent": total_cpu / elapsed * 100,
        "cpu_us_per_state": total_cpu / received * 1e6,
        "runs_per_state": sum(runs for _, runs in threads.values()) / received,
        "threads": {label: {"cpu_us_per_state": cpu / received * 1e6, "runs_per_state": runs / received}
                    for label, (cpu, runs) in threads.items()},
    }


def run_once(kind, build, address, vehicles, slow):
    listener = Listener(kind, build, address, vehicles)
    try:
        warm_up(listener, build, address, vehicles)
        result = {"paced": measure(listener, build, address, vehicles, PACED_RATE, PACED_SECONDS)}
        if slow:
            result["slow"] = measure(listener, build, address, vehicles, 1000, SLOW_SECONDS)
        return result
    finally:
        listener.close()


def summary(values):
    return min(values), statistics.median(values), max(values)


def fmt(values, digits=3):
    return "/".join(f"{v:.{digits}g}" for v in values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", type=pathlib.Path, nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--kinds", nargs="*", default=["master", "master-cpp"])
    parser.add_argument("--paced", type=int, nargs="*", default=[1000], help="vehicle counts of the paced load")
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()

    # (kind, build) pairs; the bare subscriber is the same program in every build.
    listeners = [("bare", args.builds[0])] + [(kind, build) for kind in args.kinds for build in args.builds]
    results = {}  # (vehicles, kind, build) -> [run results]
    with Broker() as broker:
        for vehicles in sorted(set(args.paced) | {1000}):
            for run in range(args.runs):
                shift = run % len(listeners)
                for kind, build in listeners[shift:] + listeners[:shift]:
                    print(f"fleet threads: {vehicles} vehicles, run {run + 1}, {kind} {build}", file=sys.stderr)
                    results.setdefault((vehicles, kind, str(build)), []).append(
                        run_once(kind, build, broker.address, vehicles, slow=vehicles == 1000))

    rows = []
    for (vehicles, kind, build), runs in results.items():
        loads = ["paced"] + (["slow"] if vehicles == 1000 else [])
        for load_name in loads:
            if load_name == "paced" and vehicles not in args.paced:
                continue
            measured = [r[load_name] for r in runs]
            bare = [r[load_name] for r in results[(vehicles, "bare", str(args.builds[0]))]]
            row = {"vehicles": vehicles, "load": load_name, "kind": kind, "build": build}
            for key in ("core_percent", "cpu_us_per_state", "runs_per_state", "received"):
                row[key] = summary([m[key] for m in measured])
            row["ratio_to_bare"] = summary([m["cpu_us_per_state"] / b["cpu_us_per_state"]
                                            for m, b in zip(measured, bare)])
            labels = sorted({label for m in measured for label in m["threads"]})
            row["threads"] = {
                label: {key: summary([m["threads"].get(label, {}).get(key, 0.0) for m in measured])
                        for key in ("cpu_us_per_state", "runs_per_state")}
                for label in labels}
            rows.append(row)

    if args.json:
        print(json.dumps(rows, indent=1))
        return
    for row in rows:
        print(f"{row['load']:>5} {row['vehicles']:>5} AGVs {row['kind']:<10} {row['build']}: "
              f"core% {fmt(row['core_percent'])}  us/State {fmt(row['cpu_us_per_state'])}  "
              f"x bare {fmt(row['ratio_to_bare'])}  runs/State {fmt(row['runs_per_state'])}  "
              f"received {fmt(row['received'])}")
        for label, figures in row["threads"].items():
            print(f"{'':>12}{label:<16} us/State {fmt(figures['cpu_us_per_state']):<22} "
                  f"runs/State {fmt(figures['runs_per_state'])}")


if __name__ == "__main__":
    main()
