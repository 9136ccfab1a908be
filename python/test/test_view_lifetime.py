# Views into list elements and optional values detach when the owner replaces that storage:
# they keep the value they saw and no longer change the owner. Each case runs in a child
# interpreter, since a view into freed memory may crash (or, in the sanitizer build, abort).
import pytest

PRELUDE = """
from kestrun._tessol import types
order = types.Order()
node = types.Node(); node.node_id = "n1"
action = types.Action(); action.action_id = "a1"; action.blocking_type = types.BlockingType.SOFT
action.action_parameters = [types.ActionParameter()]
node.actions = [action]
position = types.NodePosition(); position.map_id = "m1"
node.node_position = position
order.nodes = [node]
edge = types.Edge(); edge.orientation_type = types.OrientationType.TANGENTIAL
edge.trajectory = types.Trajectory()
order.edges = [edge]
"""

CASES = {
    "list element after the list is assigned": """
        view = order.nodes[0]
        order.nodes = [types.Node()]
        assert view.node_id == "n1"
        view.node_id = "changed"
        assert order.nodes[0].node_id == ""
    """,
    "element of a nested list after the outer list is assigned": """
        parameter = order.nodes[0].actions[0].action_parameters[0]
        blocking = order.nodes[0].actions[0].blocking_type
        order.nodes = []
        parameter.key = "k"
        assert parameter.key == "k" and blocking == types.BlockingType.SOFT
    """,
    "optional value after it is unset": """
        held = order.nodes[0].node_position
        order.nodes[0].node_position = None
        assert held.map_id == "m1"
        held.map_id = "m2"
        assert order.nodes[0].node_position is None
    """,
    "optional enum after it is unset": """
        kind = order.edges[0].orientation_type
        order.edges[0].orientation_type = None
        assert kind == types.OrientationType.TANGENTIAL and kind.name == "TANGENTIAL"
        order.edges[0].orientation_type = types.OrientationType.GLOBAL
        assert kind == types.OrientationType.TANGENTIAL
    """,
    "enum list element after the list is assigned": """
        agv_action = types.AGVAction(); agv_action.action_scopes = [types.ActionScope.EDGE]
        scope = agv_action.action_scopes[0]
        agv_action.action_scopes = []
        assert scope == types.ActionScope.EDGE and repr(scope) == "<ActionScope.EDGE: 2>"
    """,
    "record beneath a list element after the record holding the list is assigned": """
        factsheet = types.Factsheet()
        features = types.ProtocolFeatures(); features.agv_actions = [types.AGVAction()]
        factsheet.protocol_features = features
        agv_action = factsheet.protocol_features.agv_actions[0]
        agv_action.action_type = "pick"
        factsheet.protocol_features = types.ProtocolFeatures()
        assert agv_action.action_type == "pick"
        assert factsheet.protocol_features.agv_actions == []
    """,
    "plain record beneath an optional value": """
        geometry = types.AGVGeometry(); geometry.wheel_definitions = [types.WheelDefinition()]
        wheel_position = geometry.wheel_definitions[0].position
        geometry.wheel_definitions = None
        wheel_position.x = 2.0
        assert wheel_position.x == 2.0
    """,
    "trajectory of an edge after the edge list is assigned from a view": """
        trajectory = order.edges[0].trajectory
        points = trajectory.control_points
        order.edges = order.edges
        trajectory.degree = 3.0
        assert order.edges[0].trajectory.degree == 1.0
    """,
    "views keep following plain members": """
        header = order.header
        order.header = types.Header()
        order.header.header_id = 9
        assert header.header_id == 9
        state = types.State()
        mode = state.operating_mode
        state.operating_mode = types.OperatingMode.MANUAL
        assert mode == types.OperatingMode.MANUAL
    """,
    "many views, some dropped, before the owner replaces the list": """
        views = [order.nodes[0].actions[0].blocking_type for _ in range(300)]
        del views[::2]
        order.nodes[0].actions = []
        assert all(v == types.BlockingType.SOFT for v in views)
    """,
    "owner dropped while detached views live": """
        view = order.nodes[0]
        order.nodes = []
        del order
        import gc; gc.collect()
        assert view.node_id == "n1"
    """,
}


@pytest.mark.parametrize("case", CASES)
def test_views_survive_replacement_of_their_storage(child, case):
    import textwrap
    child(PRELUDE + textwrap.dedent(CASES[case]))
