# Writing through a view changes the owner and detaches nothing but views inside storage that the
# write replaces: not the writer, not other views of the same place, not views beneath it.
import re

import pytest

from kestrun._tessol import types as _types

CLASSES = sorted(name for name, value in vars(_types).items() if isinstance(value, type) and hasattr(value, "from_json"))
SAMPLES = {"float": 42.5, "int": 7, "bool": True, "str": "w"}


def shown_type(cls, name):
    """The property's type as its generated signature shows it, without the module prefix."""
    doc = vars(getattr(_types, cls))[name].fget.__doc__
    return re.search(r"-> (.*)$", doc.strip()).group(1).replace("kestrun._tessol.types.", "")


def properties(cls):
    return [name for name, value in vars(getattr(_types, cls)).items() if isinstance(value, property)]


def sample(cls, name):
    return SAMPLES.get(re.sub(r"^Optional\[(.*)\]$", r"\1", shown_type(cls, name)))


OPTIONAL_RECORDS = [(cls, name, match.group(1))
                    for cls in CLASSES for name in properties(cls)
                    if (match := re.fullmatch(r"Optional\[(\w+)\]", shown_type(cls, name))) and match.group(1) in CLASSES]


def test_every_optional_record_is_covered():
    assert ("Node", "node_position", "NodePosition") in OPTIONAL_RECORDS
    assert ("Edge", "trajectory", "Trajectory") in OPTIONAL_RECORDS
    assert len(OPTIONAL_RECORDS) >= 10


@pytest.mark.parametrize("cls, name, inner", OPTIONAL_RECORDS)
def test_writes_through_a_view_of_an_optional_value_reach_the_owner(types, cls, name, inner):
    owner = getattr(types, cls)()
    setattr(owner, name, getattr(types, inner)())
    writer, sibling = getattr(owner, name), getattr(owner, name)
    scalars = [p for p in properties(inner) if sample(inner, p) is not None]
    assert scalars
    for prop in scalars:  # the first member shares its address with the optional holding it
        value = sample(inner, prop)
        setattr(writer, prop, value)
        assert getattr(writer, prop) == value
        assert getattr(getattr(owner, name), prop) == value
        assert getattr(sibling, prop) == value
    # Both views still reach the owner, both ways.
    first = scalars[0]
    setattr(writer, first, type(sample(inner, first))(0))
    assert getattr(sibling, first) == getattr(getattr(owner, name), first) == type(sample(inner, first))(0)
    setattr(sibling, first, sample(inner, first))
    assert getattr(writer, first) == sample(inner, first)


def test_views_beneath_an_optional_value_survive_writes_to_it(types):
    edge = types.Edge()
    edge.trajectory = types.Trajectory()
    edge.trajectory.control_points = [types.ControlPoint(), types.ControlPoint()]
    point = edge.trajectory.control_points[0]
    edge.trajectory.degree = 3.0
    edge.trajectory.knot_vector = [0.0, 1.0]
    point.x = 2.5
    assert edge.trajectory.control_points[0].x == 2.5 and edge.trajectory.degree == 3.0
    edge.trajectory.control_points[1].weight = 0.5  # a sibling element written through its own view
    point.weight = 0.25
    assert [p.weight for p in edge.trajectory.control_points] == [0.25, 0.5]


def test_writes_through_list_elements_keep_every_element_view_attached(types):
    order = types.Order()
    order.nodes = [types.Node() for _ in range(3)]
    views = order.nodes
    again = order.nodes
    for i, view in enumerate(views):
        view.node_id = f"n{i}"
        view.node_position = types.NodePosition()
        view.node_position.x = float(i)
    assert [n.node_id for n in again] == ["n0", "n1", "n2"]
    assert [n.node_position.x for n in order.nodes] == [0.0, 1.0, 2.0]
    again[1].node_id = "changed"
    assert views[1].node_id == "changed"


def test_assigning_a_record_keeps_views_of_its_plain_members_and_detaches_those_in_its_lists(types):
    factsheet = types.Factsheet()
    features = types.ProtocolFeatures()
    features.agv_actions = [types.AGVAction()]
    factsheet.protocol_features = features
    block = factsheet.protocol_features
    agv_action = factsheet.protocol_features.agv_actions[0]
    scope_list_owner = factsheet.protocol_features.agv_actions[0]
    scope_list_owner.action_scopes = [types.ActionScope.NODE]
    scope = scope_list_owner.action_scopes[0]
    replacement = types.ProtocolFeatures()
    replacement.agv_actions = [types.AGVAction(), types.AGVAction()]
    factsheet.protocol_features = replacement
    assert len(block.agv_actions) == 2  # the plain view sees the new contents
    agv_action.action_type = "detached"
    assert [a.action_type for a in block.agv_actions] == ["", ""]
    assert scope == types.ActionScope.NODE


def test_reassigning_an_engaged_optional_detaches_views_of_its_value(types):
    node = types.Node()
    node.node_position = types.NodePosition()
    old = node.node_position
    node.node_position = types.NodePosition()
    old.x = 1.0
    assert node.node_position.x == 0.0
    fresh = node.node_position
    fresh.x = 2.0
    assert node.node_position.x == 2.0 and old.x == 1.0
