# Messages built in Python encode to JSON that the published VDA 5050 2.0.0 schemas accept.
import json
import os
import pathlib

import pytest

from kestrun_testing.vda5050_schemas import default_schema_dir, schema_errors

# The schemas that come with kestrun, or those of KESTRUN_CONFORMANCE_DIR (CTest passes the
# build's; see CMakeLists.txt).
SCHEMAS = default_schema_dir()
FIXTURES = pathlib.Path(os.environ.get("KESTRUN_MESSAGE_FIXTURES", ""))


def test_the_published_schemas_are_there():
    assert (SCHEMAS / "state.schema").is_file(), f"no published schemas in {SCHEMAS}"


def assert_valid(encoded, schema_file):
    found, _ = schema_errors(SCHEMAS, schema_file, encoded)
    assert found == []


def header(types, header_id):
    h = types.Header()
    h.header_id = header_id
    h.timestamp = 1709280930.25
    h.version = "2.0.0"
    h.manufacturer = "Acme"
    h.serial_number = "agv-7"
    return h


def action(types, action_type, action_id, **parameters):
    a = types.Action()
    a.action_type = action_type
    a.action_id = action_id
    a.blocking_type = types.BlockingType.HARD
    entries = []
    for key, value in parameters.items():
        p = types.ActionParameter()
        p.key, p.value = key, value
        entries.append(p)
    a.action_parameters = entries
    return a


def node_position(types, x, y):
    p = types.NodePosition()
    p.x, p.y, p.theta, p.map_id = x, y, 0.0, "hall-1"
    p.allowed_deviation_x_y = 0.05
    return p


def agv_position(types):
    p = types.AGVPosition()
    p.x, p.y, p.theta, p.map_id, p.position_initialized = 1.0, 2.0, 0.5, "hall-1", True
    p.localization_score = 0.95
    return p


def velocity(types):
    v = types.Velocity()
    v.vx, v.vy, v.omega = 0.8, 0.0, 0.1
    return v


def build_order(types):
    order = types.Order()
    order.header = header(types, 1)
    order.order_id = "order-17"
    order.order_update_id = 0
    nodes = []
    for index, node_id in enumerate(["n-1", "n-2"]):
        n = types.Node()
        n.node_id, n.sequence_id, n.released = node_id, 2 * index, True
        n.node_position = node_position(types, 10.0 * index, 5.0)
        nodes.append(n)
    nodes[1].actions = [action(types, "pick", "pick-1", stationType="rack", loadType="EUR")]
    order.nodes = nodes
    e = types.Edge()
    e.edge_id, e.sequence_id, e.start_node_id, e.end_node_id, e.released = "e-1", 1, "n-1", "n-2", True
    e.max_speed = 1.5
    e.orientation_type = types.OrientationType.TANGENTIAL
    trajectory = types.Trajectory()
    trajectory.degree = 1.0
    trajectory.knot_vector = [0.0, 0.0, 1.0, 1.0]
    points = []
    for x in (0.0, 10.0):
        point = types.ControlPoint()
        point.x, point.y = x, 5.0
        points.append(point)
    trajectory.control_points = points
    e.trajectory = trajectory
    order.edges = [e]
    return order


def build_instant_actions(types):
    message = types.InstantActions()
    message.header = header(types, 2)
    message.actions = [action(types, "startPause", "pause-1"), action(types, "stopPause", "resume-1")]
    return message


def build_state(types):
    state = types.State()
    state.header = header(types, 3)
    state.order_id, state.last_node_id, state.last_node_sequence_id = "order-17", "n-1", 0
    node_state = types.NodeState()
    node_state.node_id, node_state.sequence_id, node_state.released = "n-2", 2, True
    node_state.node_position = node_position(types, 10.0, 5.0)
    state.node_states = [node_state]
    edge_state = types.EdgeState()
    edge_state.edge_id, edge_state.sequence_id, edge_state.released = "e-1", 1, True
    state.edge_states = [edge_state]
    state.agv_position = agv_position(types)
    state.velocity = velocity(types)
    load = types.Load()
    load.load_id, load.load_type, load.weight = "pallet-1", "EUR", 250.0
    state.loads = [load]
    state.driving = True
    state.paused = False
    action_state = types.ActionState()
    action_state.action_id, action_state.action_type = "pick-1", "pick"
    action_state.action_status = types.ActionStatus.RUNNING
    state.action_states = [action_state]
    state.battery_state.battery_charge = 81.5
    state.battery_state.charging = False
    state.operating_mode = types.OperatingMode.AUTOMATIC
    error = types.Error()
    error.error_type, error.error_level = "orderUpdateError", types.ErrorLevel.WARNING
    reference = types.ErrorReference()
    reference.reference_key, reference.reference_value = "orderId", "order-16"
    error.error_references = [reference]
    state.errors = [error]
    info = types.Info()
    info.info_type, info.info_level = "battery", types.InfoLevel.INFO
    state.information = [info]
    state.safety_state.e_stop = types.EStop.NONE
    return state


def build_visualization(types):
    message = types.Visualization()
    message.header = header(types, 4)
    message.agv_position = agv_position(types)
    message.velocity = velocity(types)
    return message


def build_connection(types):
    message = types.Connection()
    message.header = header(types, 5)
    message.connection_state = types.ConnectionState.ONLINE
    return message


@pytest.mark.parametrize("build, schema_file", [
    (build_order, "order.schema"),
    (build_instant_actions, "instantActions.schema"),
    (build_state, "state.schema"),
    (build_visualization, "visualization.schema"),
    (build_connection, "connection.schema"),
])
def test_messages_built_in_python_match_the_schemas(types, build, schema_file):
    encoded = build(types).json()
    assert_valid(encoded, schema_file)
    assert type(build(types)).from_json(encoded) == build(types)


def test_factsheet_blocks_match_the_schema(types):
    factsheet = types.Factsheet.from_json(json.loads((FIXTURES / "factsheet.json").read_text()))
    factsheet.header = header(types, 6)
    # The published file declares its blocks beside "properties"; each is checked on its own.
    assert_valid(factsheet.json(), "factsheet.json")
