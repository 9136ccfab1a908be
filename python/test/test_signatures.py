# The signatures that help() and __doc__ show for lists, pairs and fixed-size arrays, as typing
# writes them: list[...], tuple[...], Annotated[list[float], FixedSize(n)].
import inspect
import re

import pytest

from kestrun._tessol import client, master, rmf_migration, transport

M = master.VDA5050Master
SM = client.StateManager


def shown(text):
    """The first line of a docstring with the module paths of the classes left out and `self`
    unannotated, as the signatures are quoted: `f(self, specs: list[OnboardSpec]) -> ...`."""
    line = text.splitlines()[0]
    line = re.sub(r"\bkestrun\._tessol\.\w+\.", "", line)
    return re.sub(r"\bself: \w+", "self", line)


def read_type(cls, name):
    """The type a property reads as, written as a signature: "(self) -> T"."""
    return "(self) -> " + shown(getattr(cls, name).fget.__doc__).split(" -> ", 1)[1]


def assigned_type(cls, name):
    """The type a property admits, written as a signature: "(self, value: T) -> None"."""
    value = shown(getattr(cls, name).fset.__doc__).split(", ", 1)[1].split(": ", 1)[1].rsplit(") -> ", 1)[0]
    return f"(self, value: {value}) -> None"


SIGNATURES = [
    # Methods: the whole signature. Properties: the Python type they read as (or admit).
    (M.onboard_agv_batch.__doc__, "onboard_agv_batch(self, specs: list[OnboardSpec]) -> BatchOnboardResult"),
    (M.offboard_agv_batch.__doc__, "offboard_agv_batch(self, keys: list[tuple[str, str]]) -> int"),
    (M.get_onboarded_agvs.__doc__, "get_onboarded_agvs(self) -> list[tuple[str, str]]"),
    (M.resume_mode_cancelled_queue.__doc__,
     "resume_mode_cancelled_queue(self, manufacturer: str, serial_number: str) -> tuple[int, int]"),
    (M.discard_mode_cancelled_queue.__doc__,
     "discard_mode_cancelled_queue(self, manufacturer: str, serial_number: str) -> tuple[int, int]"),
    (M.on_order_rejected.__doc__, "on_order_rejected(self, arg0: Callable[[str, str, list[Error]], None]) -> None"),
    (M.on_errors_appeared.__doc__, "on_errors_appeared(self, arg0: Callable[[str, list[Error]], None]) -> None"),
    (M.on_errors_resolved.__doc__, "on_errors_resolved(self, arg0: Callable[[str, list[Error]], None]) -> None"),
    (M.on_loads_changed.__doc__, "on_loads_changed(self, arg0: Callable[[str, list[Load]], None]) -> None"),
    (read_type(master.OrderAssignmentResult, "errors"), "(self) -> list[Error]"),
    (read_type(master.InstantActionAssignmentResult, "errors"), "(self) -> list[Error]"),
    (read_type(master.BatchOnboardResult, "onboarded"), "(self) -> list[OnboardSpec]"),
    (read_type(master.BatchOnboardResult, "skipped_already_onboarded"), "(self) -> list[OnboardSpec]"),
    (read_type(master.BatchOnboardResult, "failed"), "(self) -> list[OnboardSpec]"),
    (SM.set_action_states.__doc__, "set_action_states(self, arg0: list[ActionState]) -> None"),
    (SM.set_errors.__doc__, "set_errors(self, arg0: list[Error]) -> None"),
    (SM.set_information.__doc__, "set_information(self, arg0: list[Info]) -> None"),
    (rmf_migration.RobotState.__init__.__doc__,
     "__init__(self, map: str, position: Annotated[list[float], FixedSize(3)], battery_soc: float) -> None"),
    (read_type(rmf_migration.RobotState, "position"), "(self) -> Annotated[list[float], FixedSize(3)]"),
    (assigned_type(rmf_migration.RobotState, "position"), "(self, value: Annotated[list[float], FixedSize(3)]) -> None"),
    (read_type(rmf_migration.Destination, "position"), "(self) -> Annotated[list[float], FixedSize(3)]"),
    (read_type(rmf_migration.Destination, "xy"), "(self) -> Annotated[list[float], FixedSize(2)]"),
    (read_type(rmf_migration.FleetConfiguration, "known_robots"), "(self) -> list[str]"),
    # Bound as callers that mask passwords in argument errors, with the signatures of what they call.
    (transport.create_default_client_shared.__doc__,
     "create_default_client_shared(broker_address: str, client_id: str) -> MqttClientInterface"),
    (rmf_migration.FleetConfiguration.__init__.__doc__,
     "__init__(self, fleet_name: str, broker_uri: str, client_id_prefix: str, update_interval: int = 30) -> None"),
]


@pytest.mark.parametrize("doc, expected", SIGNATURES, ids=[expected.split(" ->")[0] for _, expected in SIGNATURES])
def test_signature_as_quoted(doc, expected):
    assert shown(doc) == expected


def every_signature(module):
    for _, cls in inspect.getmembers(module, inspect.isclass):
        for name, member in vars(cls).items():
            if isinstance(member, property):
                yield from (f"{cls.__name__}.{name}: {f.__doc__}" for f in (member.fget, member.fset) if f)
            elif callable(member) and getattr(member, "__doc__", None):
                yield f"{cls.__name__}.{name}: {member.__doc__}"
    for name, function in inspect.getmembers(module, inspect.isbuiltin):
        yield f"{name}: {function.__doc__}"


@pytest.mark.parametrize("module", [master, client, transport, rmf_migration], ids=lambda m: m.__name__)
def test_no_signature_uses_the_old_typing_names(module):
    old = [text.splitlines()[0] for text in every_signature(module)
           if re.search(r"\bList\[|\bTuple\[|\[\d+\]\]", text)]
    assert old == []


def test_help_shows_the_signature():
    import pydoc
    text = pydoc.render_doc(M.get_onboarded_agvs, renderer=pydoc.plaintext)
    assert "get_onboarded_agvs(self: kestrun._tessol.master.VDA5050Master) -> list[tuple[str, str]]" in text


def test_conversions_are_unchanged():
    # Any sequence of exactly three numbers is a position; a pair is any two-element sequence.
    state = rmf_migration.RobotState("m", (1, 2, 3), 0.5)
    assert state.position == [1.0, 2.0, 3.0]
    with pytest.raises(TypeError):
        rmf_migration.RobotState("m", [1.0, 2.0], 0.5)
    with pytest.raises(TypeError):
        state.position = "abc"
    client_ = transport.create_default_client_shared("tcp://127.0.0.1:1", "signatures")
    fleet = M.make(client_)
    assert fleet.offboard_agv_batch([("m", "s"), ["m", "t"]]) == 0
    with pytest.raises(TypeError):
        fleet.offboard_agv_batch([("m", "s", "x")])
    assert fleet.get_onboarded_agvs() == []
    assert fleet.onboard_agv_batch([]).onboarded == []
