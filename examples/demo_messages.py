"""Orders and instant actions of the demo, with node positions taken from the plant layout."""
import json

from kestrun._tessol import types

# The master fills in every header before it publishes a message.
BLANK_HEADER = {"headerId": 0, "timestamp": "1970-01-01T00:00:00.000Z", "version": "2.0.0",
                "manufacturer": "", "serialNumber": ""}


def layout_nodes(path):
    """{node id: NodePosition data} of every node of a LIF file, with the heading that the
    layout gives its first vehicle type (0.0 when none)."""
    with open(path, encoding="utf-8") as f:
        lif = json.load(f)
    nodes = {}
    for layout in lif["layouts"]:
        for node in layout["nodes"]:
            properties = node.get("vehicleTypeNodeProperties") or [{}]
            nodes[node["nodeId"]] = {"x": node["nodePosition"]["x"], "y": node["nodePosition"]["y"],
                                     "theta": properties[0].get("theta", 0.0), "mapId": node["mapId"]}
    return nodes


def action(action_type, action_id, blocking="HARD", **parameters):
    return {"actionType": action_type, "actionId": action_id, "blockingType": blocking,
            "actionParameters": [{"key": k, "value": str(v)} for k, v in parameters.items()]}


def order(nodes, order_id, update_id, node_ids, first_sequence_id=0, actions=None):
    """An order through `node_ids`, all released, node actions from `actions` (node id -> list)."""
    actions = actions or {}
    data = dict(BLANK_HEADER, orderId=order_id, orderUpdateId=update_id, nodes=[], edges=[])
    for i, node_id in enumerate(node_ids):
        sequence_id = first_sequence_id + 2 * i
        data["nodes"].append({"nodeId": node_id, "sequenceId": sequence_id, "released": True,
                              "nodePosition": nodes[node_id], "actions": actions.get(node_id, [])})
        if i:
            start = node_ids[i - 1]
            data["edges"].append({"edgeId": f"{start}-{node_id}", "sequenceId": sequence_id - 1,
                                  "startNodeId": start, "endNodeId": node_id, "released": True,
                                  "actions": []})
    return types.Order.from_json(data)


def instant_actions(*actions):
    return types.InstantActions.from_json(dict(BLANK_HEADER, actions=list(actions)))


def factsheet(manufacturer, serial_number, instant_action_types, node_action_types):
    """A factsheet as the vehicle's maker would publish it: the actions it can perform are what
    the master checks instant actions against."""
    scopes = {}
    for action_type in instant_action_types:
        scopes.setdefault(action_type, []).append("INSTANT")
    for action_type in node_action_types:
        scopes.setdefault(action_type, []).append("NODE")
    return dict(
        BLANK_HEADER, headerId=1, manufacturer=manufacturer, serialNumber=serial_number,
        timestamp="2024-03-01T08:00:00.000Z",
        typeSpecification={"seriesName": "demo-agv", "agvKinematic": "DIFF", "agvClass": "CARRIER",
                           "maxLoadMass": 500.0, "localizationTypes": ["NATURAL"],
                           "navigationTypes": ["AUTONOMOUS"]},
        physicalParameters={"speedMin": 0.0, "speedMax": 1.5, "accelerationMax": 0.5,
                            "decelerationMax": 0.8, "heightMin": 0.2, "heightMax": 0.4, "width": 0.8,
                            "length": 1.2},
        protocolLimits={"maxStringLens": {"idLen": 64}, "maxArrayLens": {"instantActions": 8},
                        "timing": {"minOrderInterval": 0.1, "minStateInterval": 0.1}},
        protocolFeatures={"optionalParameters": [],
                          "agvActions": [{"actionType": t, "actionScopes": s} for t, s in scopes.items()]},
        agvGeometry={"envelopes2d": [{"set": "default", "polygonPoints": [
            {"x": -0.6, "y": 0.4}, {"x": 0.6, "y": 0.4}, {"x": 0.6, "y": -0.4}, {"x": -0.6, "y": -0.4}]}]},
        loadSpecification={"loadPositions": ["deck"]})
