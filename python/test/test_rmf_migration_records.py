"""The records of the migration layer as Python sees them: constructors, defaults, conversions,
copies and the factsheet view. Nothing here needs a broker."""

import gc

import pytest

from kestrun._tessol import rmf_migration as rm
from kestrun._tessol import types as vda


def callbacks(**chosen):
    def ignore(*args):
        pass
    return rm.RobotCallbacks(chosen.get("navigate", ignore), chosen.get("stop", ignore),
                             chosen.get("action_executor", ignore))


def test_classes_are_listed_in_registration_order():
    names = [name for name in vars(rm) if not name.startswith("_")]
    assert names == ["ActivityIdentifier", "RobotState", "RobotConfiguration", "Destination",
                     "CommandExecution", "RobotCallbacks", "RobotUpdateHandle", "FleetConfiguration",
                     "FleetUpdateHandle", "Adapter"]
    assert rm.__name__ == "kestrun._tessol.rmf_migration"
    assert rm.__doc__


@pytest.mark.parametrize("cls", ["ActivityIdentifier", "Destination", "CommandExecution", "RobotUpdateHandle",
                                 "FleetUpdateHandle", "Adapter"])
def test_classes_without_a_constructor_refuse_construction(cls):
    with pytest.raises(TypeError):
        getattr(rm, cls)()


@pytest.mark.parametrize("arguments, expected", [
    (("acme", "s1"), ("acme", "s1", "uagv", "2.0.0")),
    (("acme", "s1", "iface"), ("acme", "s1", "iface", "2.0.0")),
    ((), ("acme", "s1", "uagv", "3.1.0")),  # keywords below
])
def test_robot_configuration_defaults(arguments, expected):
    if arguments:
        configuration = rm.RobotConfiguration(*arguments)
    else:
        configuration = rm.RobotConfiguration(manufacturer="acme", serial_number="s1", version="3.1.0")
    assert (configuration.manufacturer, configuration.serial_number, configuration.interface_name,
            configuration.version) == expected
    assert configuration.factsheet is None


def test_robot_configuration_factsheet_is_a_view_that_writes_through():
    configuration = rm.RobotConfiguration("acme", "s1")
    factsheet = vda.Factsheet()
    factsheet.type_specification.series_name = "first"
    configuration.factsheet = factsheet
    factsheet.type_specification.series_name = "changed after assignment"
    view = configuration.factsheet
    assert view.type_specification.series_name == "first"

    view.type_specification.series_name = "written through"
    assert configuration.factsheet.type_specification.series_name == "written through"

    # The view keeps its configuration alive.
    series = view.type_specification
    del configuration
    gc.collect()
    assert series.series_name == "written through"


def test_replacing_the_factsheet_detaches_views_of_the_old_one():
    configuration = rm.RobotConfiguration("acme", "s1")
    configuration.factsheet = vda.Factsheet()
    old = configuration.factsheet
    old.type_specification.series_name = "old"
    series = old.type_specification
    for replacement in (vda.Factsheet(), None):
        configuration.factsheet = replacement
        # Views of the replaced factsheet keep what they saw instead of reading freed memory.
        assert old.type_specification.series_name == "old"
        assert series.series_name == "old"
    assert configuration.factsheet is None


def test_robot_state_conversions():
    state = rm.RobotState("map", [1, 2, 3], battery_soc=1)
    assert (state.map, state.position, state.battery_state_of_charge) == ("map", [1.0, 2.0, 3.0], 1.0)
    assert state.position is not state.position
    state.position = (4, 5.5, 6)
    assert state.position == [4.0, 5.5, 6.0]
    assert not hasattr(state, "battery_soc")
    for position in ([1, 2], [1, 2, 3, 4], "abc", None):
        with pytest.raises(TypeError):
            rm.RobotState("map", position, 0.5)
        with pytest.raises(TypeError):
            state.position = position
    assert state.position == [4.0, 5.5, 6.0]
    with pytest.raises(TypeError):
        state.battery_state_of_charge = "full"
    with pytest.raises(TypeError):
        state.map = None
    assert state.battery_state_of_charge == 1.0 and state.map == "map"


def test_fleet_configuration_defaults_and_update_interval_range():
    configuration = rm.FleetConfiguration("fleet", "tcp://127.0.0.1:1", "prefix")
    assert (configuration.fleet_name, configuration.broker_uri, configuration.client_id_prefix,
            configuration.update_interval, configuration.known_robots) == (
        "fleet", "tcp://127.0.0.1:1", "prefix", 30, [])
    for wrong in (2147483648, -2147483649, 2.5, "30", None):
        with pytest.raises(TypeError):
            configuration.update_interval = wrong
    assert configuration.update_interval == 30
    configuration.update_interval = -2147483648
    assert configuration.update_interval == -2147483648
    assert rm.FleetConfiguration("f", "b", "p", update_interval=5).update_interval == 5


def test_known_robot_configurations_are_copies():
    configuration = rm.FleetConfiguration("fleet", "broker", "prefix")
    configuration.add_known_robot_configuration("r1", rm.RobotConfiguration("acme", "first"))
    configuration.add_known_robot_configuration("r1", rm.RobotConfiguration("acme", "second"))
    configuration.add_known_robot_configuration("r2", rm.RobotConfiguration("acme", "other"))
    assert sorted(configuration.known_robots) == ["r1", "r2"]
    assert configuration.get_known_robot_configuration("never added") is None

    stored = configuration.get_known_robot_configuration("r1")
    assert stored.serial_number == "second"
    stored.serial_number = "changed"
    assert configuration.get_known_robot_configuration("r1").serial_number == "second"


def test_robot_callbacks_read_back_as_new_callables():
    calls = []
    robot_callbacks = callbacks(stop=lambda identifier: calls.append(identifier))
    assert robot_callbacks.localize is None
    assert callable(robot_callbacks.navigate) and callable(robot_callbacks.action_executor)
    robot_callbacks.stop(None)
    assert calls == [None]

    robot_callbacks.localize = lambda destination, execution: None
    assert callable(robot_callbacks.localize)
    robot_callbacks.localize = None
    assert robot_callbacks.localize is None

    empty = rm.RobotCallbacks(None, None, None)
    assert (empty.navigate, empty.stop, empty.action_executor) == (None, None, None)
    with pytest.raises(TypeError):
        rm.RobotCallbacks(1, None, None)
    with pytest.raises(TypeError):
        empty.localize = "not callable"


def test_a_read_back_callable_raises_the_original_exception():
    class Refused(Exception):
        pass

    def refuse(*args):
        raise Refused("no")

    with pytest.raises(Refused, match="no"):
        callbacks(stop=refuse).stop(None)

