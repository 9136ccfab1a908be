"""Runs every benchmark of a release build and prints one table of medians and ratios.

Usage: /usr/bin/python3 bench/report.py BUILD_DIR   (what `make bench` runs)
"""

import json
import os
import pathlib
import subprocess
import sys

# (label, numerator, denominator, goal): each ratio is median(numerator) / median(denominator).
RATIOS = [
    ("State: codec decode+encode / JSON parse+dump", "BM_State_CodecDecodeEncode", "BM_State_JsonParseDump", 1.3),
    ("Order: codec decode+encode / JSON parse+dump", "BM_Order_CodecDecodeEncode", "BM_Order_JsonParseDump", 1.3),
    ("State decode: direct reading / JSON tree then records", "BM_DecodeStateDirect", "BM_DecodeState", 0.5),
    ("load_from_file / JSON parse, 10k nodes", "BM_LoadFromFile/10000", "BM_JsonParseOfTheSameFile/10000", 2.0),
    ("load_from_file / JSON parse, 50k nodes", "BM_LoadFromFile/50000", "BM_JsonParseOfTheSameFile/50000", 2.0),
    ("Graph::from_lif 40k / 10k nodes", "BM_GraphFromLif/40000", "BM_GraphFromLif/10000", 4.5),
    ("Graph::from_lif 160k / 40k nodes", "BM_GraphFromLif/160000", "BM_GraphFromLif/40000", 4.5),
    ("id lookup 1M / 1k nodes", "BM_IdLookup/1000000", "BM_IdLookup/1000", None),
    ("prune 40k / 10k nodes", "BM_Prune/40000", "BM_Prune/10000", 4.5),
    ("prune 160k / 40k nodes", "BM_Prune/160000", "BM_Prune/40000", 4.5),
    ("MQTT 100 B QoS 0: default client / bare Paho", "BM_Throughput_DefaultClient/bytes:100/qos:0/real_time",
     "BM_Throughput_BarePaho/bytes:100/qos:0/real_time", 1.25),
    ("MQTT 100 B QoS 1: default client / bare Paho", "BM_Throughput_DefaultClient/bytes:100/qos:1/real_time",
     "BM_Throughput_BarePaho/bytes:100/qos:1/real_time", 1.25),
    ("MQTT 10 KB QoS 0: default client / bare Paho", "BM_Throughput_DefaultClient/bytes:10240/qos:0/real_time",
     "BM_Throughput_BarePaho/bytes:10240/qos:0/real_time", 1.25),
    ("MQTT 10 KB QoS 1: default client / bare Paho", "BM_Throughput_DefaultClient/bytes:10240/qos:1/real_time",
     "BM_Throughput_BarePaho/bytes:10240/qos:1/real_time", 1.25),
    ("master State ingestion, 100 AGVs / bare decode", "BM_MasterIngestState/100/iterations:8/manual_time",
     "BM_DecodeState", 2.0),
    ("master State ingestion / bare client, 100 AGVs", "BM_MasterIngestState/100/iterations:8/manual_time",
     "BM_BareClientDecodeState/100/iterations:8/manual_time", None),
]

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_google_benchmark(binary):
    out = subprocess.run(
        [str(binary), "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"] * UNIT_NS[b["time_unit"]]
            counters[b["run_name"]] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return medians


def spread(values, scale=1.0, digits=1):
    """min/median/max over the rounds of one figure."""
    return "/".join(f"{values[key] * scale:.{digits}f}" for key in ("min", "median", "max"))


def report_whole_runs(build):
    """The programs that time whole runs (latency through the broker, starting many robots)."""
    latency_program = build / "bench" / "kestrun_transport_latency"
    if latency_program.exists():
        print(f"running {latency_program.name} ...", file=sys.stderr)
        latency = json.loads(subprocess.run([str(latency_program), "5", "400"], check=True,
                                            capture_output=True, text=True).stdout)
        print()
        print(f"{'publish -> handler, us (min/median/max of 5 rounds)':<52} {'default':>20} {'bare Paho':>20} {'goal':>8}")
        for label, key, goal in (("QoS 1 median", ("qos1", "median_us"), "<= 300"),
                                 ("QoS 1 p99", ("qos1", "p99_us"), "<= 5000"),
                                 ("QoS 0 median", ("qos0", "median_us"), ""),
                                 ("QoS 0 p99", ("qos0", "p99_us"), "<= 5000")):
            qos, figure = key
            print(f"{label:<52} {spread(latency['default_' + qos][figure]):>20} "
                  f"{spread(latency['bare_paho_' + qos][figure]):>20} {goal:>8}")
    start_program = build / "bench" / "kestrun_fleet_start"
    if start_program.exists():
        print(f"running {start_program.name} ...", file=sys.stderr)
        fleets = json.loads(subprocess.run([str(start_program), "3", "200", "1000"], check=True,
                                           capture_output=True, text=True).stdout)
        print()
        print(f"{'robots in one process (min/median/max of 3 rounds)':<52} {'200':>20} {'1000':>20} {'goal':>8}")
        for label, key, goal in (("Adapter.start() until all ONLINE, s", "start_until_online_s", "3 / 10"),
                                 ("as many bare Paho clients connecting at once, s", "bare_paho_connect_s", ""),
                                 ("idle afterwards, % of a core", "idle_core_percent", "<= 10"),
                                 ("Adapter.stop(), s", "stop_s", "")):
            print(f"{label:<52} {spread(fleets['200'][key], digits=2):>20} "
                  f"{spread(fleets['1000'][key], digits=2):>20} {goal:>8}")


counters = {}  # each benchmark's median counters, by run name


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-release")
    medians = {}
    for binary in sorted((build / "bench").glob("kestrun_*_bench")):
        print(f"running {binary.name} ...", file=sys.stderr)
        medians.update(run_google_benchmark(binary))

    print(f"{'benchmark':<48} {'median':>14}")
    for name, ns in medians.items():
        print(f"{name:<48} {ns / 1e3:>11.1f} us")

    print()
    print(f"{'ratio':<48} {'value':>8} {'goal':>8}")
    for label, num, den, goal in RATIOS:
        if num in medians and den in medians:
            value = medians[num] / medians[den]
            goal_text = f"<= {goal}" if goal else "flat"
            print(f"{label:<48} {value:>8.2f} {goal_text:>8}")

    report_whole_runs(build)

    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    script = pathlib.Path(__file__).with_name("python_bench.py")
    print(f"running {script.name} ...", file=sys.stderr)
    py = json.loads(subprocess.run(["/usr/bin/python3", str(script)], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    print()
    print(f"{'Python':<48} {'median':>14}")
    for key in ("order_from_json_then_json", "json_loads_dumps", "deep_property_via_views", "deep_lookup_in_dict",
                "detach_40k_enum_views", "detach_80k_enum_views"):
        print(f"{key:<48} {py[key] * 1e6:>11.2f} us")
    print(f"{'Order.from_json().json() / json.loads(dumps)':<48} {py['ratio_order_round_trip']:>8.2f} {'<= 1.5':>8}")
    print(f"{'order.nodes[50].node_position.x (us)':<48} {py['deep_property_via_views'] * 1e6:>8.1f} {'<= 15':>8}")
    print(f"{'order.nodes[50].node_position.x / dict lookup':<48} {py['ratio_deep_property']:>8.1f}")
    print(f"{'detaching 80k / 40k live enum views':<48} {py['ratio_detach_80k_40k']:>8.2f} {'<= 2.5':>8}")

    print("running fleet_bench.py ...", file=sys.stderr)
    fleet = json.loads(subprocess.run(["/usr/bin/python3", str(pathlib.Path(__file__).with_name("fleet_bench.py")),
                                       str(build), "--json"], check=True, capture_output=True, text=True).stdout)
    print()
    print(f"{'fleet: master / bare Paho C subscriber':<56} {'master med':>10} {'bare med':>10} "
          f"{'ratio min/med/max':>20} {'goal':>14}")
    for row in fleet:
        ratio = "/".join(f"{v:.2f}" for v in row["ratio"])
        print(f"{row['what']:<56} {row['master'][1]:>10.3g} {row['bare'][1]:>10.3g} {ratio:>20} {row['goal']:>14}")
    for name in ("BM_OrderToFirstStateShowingIt/iterations:100/manual_time",):
        if name in counters:
            c = counters[name]
            print(f"{'order published -> first State showing it, median us':<56} {c['median_us']:>10.0f} "
                  f"{'':>10} {'':>20} {'<= 1500':>14}")
            print(f"{'  ... of 100 orders over 5 ms':<56} {c['over_5ms_per_100']:>10.0f} {'':>10} {'':>20} "
                  f"{'<= 1':>14}")


if __name__ == "__main__":
    main()
