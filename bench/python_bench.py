"""The Python layer against plain Python: an Order built from a dict and written back, and one
deep property read through views, each against the same work on dicts; and the cost of one
assignment that detaches many live views, for two counts of views (it should grow linearly).

Run with the package tree on the path: PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py
Prints one JSON object with the medians (seconds per call) and ratios.
"""

import json
import statistics
import sys
import time
import timeit

from kestrun._tessol import types


def sample_order_dict(nodes=100):
    """A realistic order: `nodes` nodes and nodes-1 edges, each with an action, positions and
    NURBS trajectories (the same shape as the C++ benchmark's order)."""

    def action(kind, i):
        return {
            "actionType": kind,
            "actionId": f"{kind}-{i}",
            "blockingType": "SOFT",
            "actionDescription": "sample action",
            "actionParameters": [
                {"key": "stationType", "value": "floor"},
                {"key": "loadType", "value": "EPAL"},
            ],
        }

    def trajectory(i):
        return {
            "degree": 3.0,
            "knotVector": [0.0, 0.0, 0.0, 0.0, 0.5, 1.0, 1.0, 1.0, 1.0],
            "controlPoints": [
                {"x": i + dx, "y": y, "weight": w}
                for dx, y, w in ((0.0, 0.0, 1.0), (0.25, 0.5, 0.8), (0.5, 0.75, 1.0), (0.75, 0.5, 0.8), (1.0, 0.0, 1.0))
            ],
        }

    return {
        "headerId": 11,
        "timestamp": "2024-03-01T08:15:30.250Z",
        "version": "2.0.0",
        "manufacturer": "Acme Robotics",
        "serialNumber": "agv-0042",
        "orderId": "order-2024-03-01-0815",
        "orderUpdateId": 0,
        "zoneSetId": "zones-hall-3",
        "nodes": [
            {
                "nodeId": f"node-{i}",
                "sequenceId": 2 * i,
                "released": i < 60,
                "actions": [action("pick", i)],
                "nodePosition": {
                    "x": i * 1.5,
                    "y": (i % 10) * 2.25,
                    "theta": 0.5 * (i % 4),
                    "allowedDeviationXY": 0.25,
                    "allowedDeviationTheta": 0.1,
                    "mapId": "plant-hall-3",
                },
                "nodeDescription": "waypoint",
            }
            for i in range(nodes)
        ],
        "edges": [
            {
                "edgeId": f"edge-{i}",
                "sequenceId": 2 * i + 1,
                "startNodeId": f"node-{i}",
                "endNodeId": f"node-{i + 1}",
                "released": i < 59,
                "actions": [action("beep", i)],
                "maxSpeed": 1.5,
                "orientation": 0.0,
                "orientationType": "TANGENTIAL",
                "rotationAllowed": False,
                "trajectory": trajectory(i),
                "length": 1.5,
            }
            for i in range(nodes - 1)
        ],
    }


def median_seconds(fn, number, repeat=7):
    return statistics.median(t / number for t in timeit.repeat(fn, number=number, repeat=repeat))


def detach_seconds(views, repeat=5):
    """One assignment to a list member while `views` enum views of its elements are alive."""
    times = []
    for _ in range(repeat):
        action = types.AGVAction()
        action.action_scopes = [types.ActionScope.EDGE] * views
        alive = action.action_scopes
        start = time.perf_counter()
        action.action_scopes = []
        times.append(time.perf_counter() - start)
        del alive
    return statistics.median(times)


def main():
    d = sample_order_dict()
    order = types.Order.from_json(d)
    assert order.json() == json.loads(json.dumps(d)), "the benchmark order must round-trip"

    results = {}
    results["order_from_json_then_json"] = median_seconds(lambda: types.Order.from_json(d).json(), 50)
    results["json_loads_dumps"] = median_seconds(lambda: json.loads(json.dumps(d)), 50)
    results["deep_property_via_views"] = median_seconds(lambda: order.nodes[50].node_position.x, 2000)
    results["deep_lookup_in_dict"] = median_seconds(lambda: d["nodes"][50]["nodePosition"]["x"], 20000)
    results["detach_40k_enum_views"] = detach_seconds(40_000)
    results["detach_80k_enum_views"] = detach_seconds(80_000)
    results["ratio_order_round_trip"] = results["order_from_json_then_json"] / results["json_loads_dumps"]
    results["ratio_deep_property"] = results["deep_property_via_views"] / results["deep_lookup_in_dict"]
    results["ratio_detach_80k_40k"] = results["detach_80k_enum_views"] / results["detach_40k_enum_views"]
    json.dump(results, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()
