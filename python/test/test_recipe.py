import pytest

U32_MAX = 4294967295


def test_defaults(types):
    assert types.ControlPoint().weight == 1.0
    assert types.Trajectory().degree == 1.0
    assert types.SafetyState().e_stop == types.EStop.NONE
    assert types.State().safety_state.e_stop == types.EStop.NONE
    assert types.Connection().connection_state == types.ConnectionState.OFFLINE
    assert types.ActionState().action_status == types.ActionStatus.WAITING
    assert types.State().operating_mode == types.OperatingMode.AUTOMATIC
    assert types.TypeSpecification().agv_class == types.AGVClass.FORKLIFT
    header = types.Header()
    assert (header.header_id, header.timestamp, header.version) == (0, 0.0, "")
    state = types.State()
    for name in ["zone_set_id", "agv_position", "velocity", "loads", "paused", "information"]:
        assert getattr(state, name) is None
    for name in ["node_states", "edge_states", "action_states", "errors"]:
        assert getattr(state, name) == []
    position = types.WheelDefinition().position
    assert (position.x, position.y, position.theta) == (0.0, 0.0, None)


# (class, property, accepted values with what they read back as, refused values)
CONVERSIONS = [
    ("Header", "header_id", [(U32_MAX, U32_MAX), (True, 1)], [-1, U32_MAX + 1, 1.0, "1", None]),
    ("BatteryState", "battery_health", [(-128, -128), (127, 127), (None, None)], [-129, 128, 2.5]),
    ("BatteryState", "reach", [(0, 0), (U32_MAX, U32_MAX), (None, None)], [-1, U32_MAX + 1, 2.5]),
    ("BatteryState", "battery_charge", [(5, 5.0), (True, 1.0), (2.5, 2.5)], [None, "1", 2**1024]),
    ("State", "driving", [(None, False), (2, True), (0.0, False), (True, True)], ["x", [1]]),
    ("Edge", "rotation_allowed", [(None, None), (1, True)], ["x"]),
    ("Timing", "min_order_interval", [(0.1, 0.10000000149011612), (1e300, float("inf"))], [None, "0.1"]),
    ("Timing", "default_state_interval", [(None, None), (0.5, 0.5)], ["0.5"]),
    ("Order", "zone_set_id", [(None, None), ("z", "z"), (b"raw", "raw"), (bytearray(b"b"), "b")], [1]),
    ("Order", "order_id", [("o", "o")], [None, 1]),
    ("ActionState", "action_status", [], [2, None, "RUNNING"]),
    ("Connection", "connection_state", [], [0, None]),
    ("TypeSpecification", "localization_types", [(("a", "b"), ["a", "b"]), ([], [])], ["ab", b"ab", [1], None]),
    ("Trajectory", "knot_vector", [(range(2), [0.0, 1.0]), (bytearray(b"\x01"), [1.0])], [{1: 2}, {1.0}]),
    ("MaxArrayLens", "state_loads", [(U32_MAX, U32_MAX), (None, None)], [-1, U32_MAX + 1]),
]


@pytest.mark.parametrize("cls, prop, accepted, refused", CONVERSIONS)
def test_property_conversions(types, cls, prop, accepted, refused):
    obj = getattr(types, cls)()
    for value, expected in accepted:
        setattr(obj, prop, value)
        assert getattr(obj, prop) == expected
    before = obj.json()
    for value in refused:
        with pytest.raises(TypeError):
            setattr(obj, prop, value)
    assert obj.json() == before


@pytest.mark.parametrize("cls, prop, value", [
    ("Order", "header", None),
    ("Order", "nodes", "ab"),
    ("Order", "nodes", [None]),
    ("Order", "nodes", [lambda t: t.Edge()]),
    ("Error", "error_references", [lambda t: t.InfoReference()]),
    ("WheelDefinition", "position", None),
    ("Edge", "actions", None),
    ("Envelope3d", "data", {}),
    ("AGVAction", "action_scopes", [0]),
])
def test_struct_and_list_properties_refuse_other_types(types, cls, prop, value):
    if isinstance(value, list):
        value = [v(types) if callable(v) else v for v in value]
    obj = getattr(types, cls)()
    before = obj.json()
    with pytest.raises(TypeError):
        setattr(obj, prop, value)
    assert obj.json() == before


def test_constructor_takes_no_arguments(types):
    with pytest.raises(TypeError):
        types.Node(node_id="n")
    with pytest.raises(TypeError):
        types.Node("n")


def test_equality_hash_and_attributes(types):
    assert types.Order() == types.Order() and not types.Order() != types.Order()
    for other in [None, 1, types.State()]:
        with pytest.raises(TypeError):
            types.Order() == other
        with pytest.raises(TypeError):
            other == types.Order()
        with pytest.raises(TypeError):
            types.Order() != other
    with pytest.raises(TypeError):
        types.ErrorReference() == types.InfoReference()
    with pytest.raises(TypeError):
        hash(types.Order())
    with pytest.raises(AttributeError):
        types.Order().extra = 1
    assert types.Order.__doc__ is None


def test_equality_follows_the_struct_operators(types):
    a, b = types.AGVPosition(), types.AGVPosition()
    b.map_id = "other"
    assert a == b and not a != b
    b.theta = 1.0
    assert a != b
    first, second = types.Action(), types.Action()
    second.blocking_type = types.BlockingType.HARD
    second.action_parameters = [types.ActionParameter()]
    assert first == second
    trajectory = types.Trajectory()
    trajectory.degree = float("nan")
    assert trajectory != trajectory


def test_agv_position_property_order(types):
    names = [n for n, v in vars(types.AGVPosition).items() if isinstance(v, property)]
    assert names == ["x", "y", "theta", "position_initialized", "map_id", "map_description",
                     "localization_score", "deviation_range"]


def test_struct_views_write_through_and_keep_owner_alive(types):
    order = types.Order()
    header = order.header
    header.header_id = 7
    assert order.header.header_id == 7
    del order
    header.header_id = 8
    assert header.header_id == 8
    factsheet = types.Factsheet()
    factsheet.protocol_limits.timing.min_order_interval = 0.5
    assert factsheet.protocol_limits.timing.min_order_interval == 0.5


def test_assigning_a_struct_copies_it(types):
    first, second = types.Order(), types.Order()
    second.header = first.header
    first.header.header_id = 3
    assert second.header.header_id == 0


def test_enum_views_follow_their_member(types):
    state = types.ActionState()
    status = state.action_status
    state.action_status = types.ActionStatus.FAILED
    assert status.name == "FAILED" and status == types.ActionStatus.FAILED
    connection = types.Connection()
    seen = connection.connection_state
    connection.connection_state = types.ConnectionState.ONLINE
    assert seen == types.ConnectionState.ONLINE
    action = types.AGVAction()
    action.action_scopes = [types.ActionScope.NODE]
    scope = action.action_scopes[0]
    del action
    assert scope == types.ActionScope.NODE


def test_lists_are_new_and_their_elements_are_views(types):
    order = types.Order()
    order.nodes.append(types.Node())
    assert order.nodes == []
    node = types.Node()
    order.nodes = (node,)
    order.nodes[0].node_id = "n1"
    assert order.nodes[0].node_id == "n1" and node.node_id == ""
    assert order.nodes is not order.nodes
    action = types.AGVAction()
    action.action_scopes.append(types.ActionScope.EDGE)
    assert action.action_scopes == []
    error = types.Error()
    assert error.error_references is None
    error.error_references = []
    assert error.error_references == []
    error.error_references = [types.ErrorReference()]
    error.error_references[0].reference_key = "k"
    assert error.json()["errorReferences"] == [{"referenceKey": "k", "referenceValue": ""}]
    error.error_references = None
    assert error.error_references is None


def test_invalid_utf8_text_raises_on_read(types):
    parameter = types.ActionParameter()
    parameter.value = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        parameter.value
    with pytest.raises(UnicodeDecodeError):
        parameter.json()
