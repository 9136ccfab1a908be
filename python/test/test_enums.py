import operator

import pytest

MEMBERS = {
    "ActionStatus": ["WAITING", "INITIALIZING", "RUNNING", "PAUSED", "FINISHED", "FAILED"],
    "EStop": ["AUTOACK", "MANUAL", "REMOTE", "NONE"],
    "ErrorLevel": ["WARNING", "FATAL"],
    "InfoLevel": ["DEBUG", "INFO"],
    "OperatingMode": ["AUTOMATIC", "SEMIAUTOMATIC", "MANUAL", "SERVICE", "TEACHIN"],
    "BlockingType": ["NONE", "SOFT", "HARD"],
    "ConnectionState": ["ONLINE", "OFFLINE", "CONNECTIONBROKEN"],
    "OrientationType": ["GLOBAL", "TANGENTIAL"],
    "ValueDataType": ["BOOL", "NUMBER", "INTEGER", "FLOAT", "STRING", "OBJECT", "ARRAY"],
    "ActionScope": ["INSTANT", "NODE", "EDGE"],
    "Support": ["SUPPORTED", "REQUIRED"],
    "AGVKinematic": ["DIFF", "OMNI", "THREEWHEEL"],
    "AGVClass": ["FORKLIFT", "CONVEYOR", "TUGGER", "CARRIER"],
    "WheelDefinitionType": ["DRIVE", "CASTER", "FIXED", "MECANUM"],
}


@pytest.mark.parametrize("name, members", MEMBERS.items())
def test_enum_members_values_and_texts(types, name, members):
    enum = getattr(types, name)
    assert list(enum.__members__) == members
    assert enum.__doc__ == "Members:" + "".join("\n\n  " + m for m in members)
    for value, member in enumerate(members):
        item = getattr(enum, member)
        assert item is getattr(enum, member)
        assert (item.value, int(item), operator.index(item), hash(item)) == (value, value, value, value)
        assert item.name == member
        assert str(item) == f"{name}.{member}"
        assert repr(item) == f"<{name}.{member}: {value}>"
        assert item == enum(value) and item is not enum(value)
        assert bool(item)


def test_enum_equality_only_within_its_class(types):
    assert types.ActionStatus.RUNNING != 2
    assert not types.ActionStatus.RUNNING == 2
    assert types.ErrorLevel.WARNING != types.InfoLevel.DEBUG
    assert not types.EStop.NONE == None  # noqa: E711


@pytest.mark.parametrize("argument", [1.0, "1", None, 2**31, -2**31 - 1])
def test_enum_construction_refuses_non_integers_and_out_of_range(types, argument):
    with pytest.raises(TypeError):
        types.ActionStatus(argument)


def test_enum_value_without_a_member(types):
    odd = types.ActionStatus(17)
    assert odd.name == "???" and str(odd) == "ActionStatus.???" and repr(odd) == "<ActionStatus.???: 17>"
    assert types.ActionStatus(value=-1).name == "???"


def test_enum_has_no_ordering_or_arithmetic(types):
    with pytest.raises(TypeError):
        types.ActionStatus.RUNNING < types.ActionStatus.PAUSED
    with pytest.raises(TypeError):
        types.ActionStatus.RUNNING + 1


def test_enum_objects_never_initialised_are_refused(types):
    bare = types.ActionStatus.__new__(types.ActionStatus)
    state = types.ActionState()
    state.action_status = types.ActionStatus.RUNNING
    agv_action = types.AGVAction()
    edge = types.Edge()
    for _ in range(2):  # also once the enum's own methods have looked at it
        with pytest.raises(TypeError):
            state.action_status = bare
        with pytest.raises(TypeError):
            agv_action.action_scopes = [types.ActionScope.NODE, types.ActionScope.__new__(types.ActionScope)]
        with pytest.raises(TypeError):
            agv_action.blocking_types = [types.BlockingType.__new__(types.BlockingType)]
        with pytest.raises(TypeError):
            edge.orientation_type = types.OrientationType.__new__(types.OrientationType)
        try:
            repr(bare)
        except Exception:
            pass
    assert state.action_status == types.ActionStatus.RUNNING
    assert agv_action.action_scopes == [] and agv_action.blocking_types is None and edge.orientation_type is None


def test_enum_views_and_members_are_accepted(types):
    source = types.ActionState()
    source.action_status = types.ActionStatus.PAUSED
    target = types.ActionState()
    target.action_status = source.action_status
    assert target.action_status == types.ActionStatus.PAUSED
    agv_action = types.AGVAction()
    agv_action.action_scopes = [types.ActionScope.EDGE, types.ActionScope(0)]
    agv_action.blocking_types = agv_action.action_scopes and [types.BlockingType.SOFT]
    assert agv_action.action_scopes == [types.ActionScope.EDGE, types.ActionScope.INSTANT]
    assert agv_action.blocking_types == [types.BlockingType.SOFT]
