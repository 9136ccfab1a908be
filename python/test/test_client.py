"""The `client` sub-module: poses, transformations and the state manager's surface."""
import math
import sys

import pytest

from kestrun import _tessol
from kestrun._tessol import client

STATE_MANAGER_METHODS = [
    ("set_position", ["float", "float", "float", "str"]),
    ("set_velocity", ["kestrun._tessol.types.Velocity"]),
    ("set_driving", ["bool"]),
    ("set_paused", ["bool"]),
    ("set_new_base_request", ["bool"]),
    ("set_distance_since_last_node", ["float"]),
    ("set_battery_state", ["kestrun._tessol.types.BatteryState"]),
    ("set_operating_mode", ["kestrun._tessol.types.OperatingMode"]),
    ("set_safety_state", ["kestrun._tessol.types.SafetyState"]),
    ("add_action_state", ["kestrun._tessol.types.ActionState"]),
    ("set_action_states", ["list[kestrun._tessol.types.ActionState]"]),
    ("clear_action_states", []),
    ("add_error", ["kestrun._tessol.types.Error"]),
    ("set_errors", ["list[kestrun._tessol.types.Error]"]),
    ("clear_errors", []),
    ("add_information", ["kestrun._tessol.types.Info"]),
    ("set_information", ["list[kestrun._tessol.types.Info]"]),
    ("remove_information", []),
    ("initialize_position", ["float", "float", "float", "str"]),
    ("set_transformation", ["kestrun._tessol.client.Transformation", "str"]),
]


def pose(x, y, theta):
    p = client.Pose2D()
    p.x, p.y, p.theta = x, y, theta
    return p


def test_module_name_docstring_and_classes_in_order():
    assert client.__name__ == "kestrun._tessol.client"
    assert client.__doc__ == "Native VDA5050 client API"
    assert sys.modules["kestrun._tessol.client"] is _tessol.client
    assert [name for name in vars(client) if not name.startswith("__")] == [
        "Pose2D", "Transformation", "StateManager"]
    for cls in (client.Pose2D, client.Transformation, client.StateManager):
        assert cls.__doc__ is None
        assert cls.__bases__ == (_tessol.types.Header.__bases__[0],)


def test_pose_defaults_conversions_and_refusals():
    p = client.Pose2D()
    assert (p.x, p.y, p.theta) == (0.0, 0.0, 0.0)
    p.x = 3
    assert p.x == 3.0 and isinstance(p.x, float)
    with pytest.raises(TypeError):
        p.y = "north"
    assert p.y == 0.0
    with pytest.raises(TypeError):
        client.Pose2D(1.0, 2.0, 0.5)
    with pytest.raises(AttributeError):
        p.z = 1.0


def test_classes_without_constructors_name_themselves():
    for cls in (client.Transformation, client.StateManager):
        with pytest.raises(TypeError) as raised:
            cls()
        assert str(raised.value) == f"kestrun._tessol.client.{cls.__name__}: No constructor defined!"


def test_calibrated_transformation_maps_the_pose_and_back():
    world, agv = pose(10.0, -4.0, math.pi / 2), pose(1.0, 2.0, 0.0)
    t = client.Transformation.calibrate(world, agv)
    assert isinstance(t, client.Transformation)
    mapped = t.to_world_pose(agv)
    assert (mapped.x, mapped.y, mapped.theta) == pytest.approx((10.0, -4.0, math.pi / 2))
    back = t.to_agv_pose(pose(3.0, 7.0, -1.0))
    again = t.to_world_pose(back)
    assert (again.x, again.y, again.theta) == pytest.approx((3.0, 7.0, -1.0))


def test_results_are_new_objects():
    p = pose(1.0, 2.0, 0.5)
    t = client.Transformation.calibrate(p, p)
    first, second = t.to_world_pose(p), t.to_world_pose(p)
    assert first is not second and first is not p
    first.x = 99.0
    assert p.x == 1.0 and second.x == pytest.approx(1.0)
    assert client.Transformation.calibrate(p, p) is not client.Transformation.calibrate(p, p)


@pytest.mark.parametrize("arguments", [
    (None, "pose"), ("pose", None), ("pose", 1.0), ("pose", "text"), ("velocity", "pose")])
def test_calibrate_refuses_what_is_not_a_pose(types, arguments):
    values = {"pose": client.Pose2D(), "velocity": types.Velocity()}
    with pytest.raises(TypeError):
        client.Transformation.calibrate(*[values.get(a, a) if isinstance(a, str) else a for a in arguments])


def test_arguments_are_positional_only():
    p = client.Pose2D()
    with pytest.raises(TypeError):
        client.Transformation.calibrate(world=p, agv=p)
    t = client.Transformation.calibrate(p, p)
    with pytest.raises(TypeError):
        t.to_world_pose(agv=p)
    with pytest.raises(TypeError):
        t.to_agv_pose(None)


def test_state_manager_methods_in_order_with_positional_signatures():
    names = [name for name in vars(client.StateManager) if not name.startswith("_")]
    assert names == [name for name, _ in STATE_MANAGER_METHODS]
    for name, argument_types in STATE_MANAGER_METHODS:
        arguments = ", ".join(["self: kestrun._tessol.client.StateManager"] +
                              [f"arg{i}: {kind}" for i, kind in enumerate(argument_types)])
        assert getattr(client.StateManager, name).__doc__.splitlines()[0] == f"{name}({arguments}) -> None"
