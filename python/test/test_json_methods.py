import pytest


def test_json_of_default_objects(types):
    assert types.Velocity().json() is None
    assert types.MaxArrayLens().json() is None
    assert types.LoadSpecification().json() is None
    velocity = types.Velocity()
    velocity.vx = 1.5
    assert velocity.json() == {"vx": 1.5}
    connection = types.Connection().json()
    assert list(connection) == ["connectionState", "headerId", "manufacturer", "serialNumber", "timestamp", "version"]
    assert connection["connectionState"] == "OFFLINE" and connection["timestamp"] == "1970-01-01T00:00:00.000Z"
    assert types.SafetyState().json() == {"eStop": "NONE", "fieldViolation": False}
    assert types.ControlPoint().json() == {"weight": 1.0, "x": 0.0, "y": 0.0}


def test_json_returns_a_new_dict_each_call(types):
    state = types.SafetyState()
    first, second = state.json(), state.json()
    assert first == second and first is not second
    first["eStop"] = "MANUAL"
    assert state.json()["eStop"] == "NONE"


# (class, argument, expected RuntimeError text)
DECODE_ERRORS = [
    ("ActionState", {}, "[json.exception.out_of_range.403] key 'actionId' not found"),
    ("Order", {}, "[json.exception.out_of_range.403] key 'headerId' not found"),
    ("Order", '{"headerId": 1}', "[json.exception.type_error.304] cannot use at() with string"),
    ("Order", b"{}", "[json.exception.type_error.304] cannot use at() with string"),
    ("Order", [1], "[json.exception.type_error.304] cannot use at() with array"),
    ("Velocity", {"vx": None}, "[json.exception.type_error.302] type must be number, but is null"),
    ("Velocity", {"vx": True}, "[json.exception.type_error.302] type must be number, but is boolean"),
    ("ActionState", {"actionId": "a", "actionStatus": "DONE"}, "Invalid actionStatus string"),
    ("ActionParameter", {"key": "k", "value": 1}, "[json.exception.type_error.302] type must be string, but is number"),
    ("Envelope3d", {"set": "s", "format": "f", "data": {}},
     "[json.exception.type_error.302] type must be string, but is object"),
]


@pytest.mark.parametrize("cls, argument, message", DECODE_ERRORS)
def test_decoding_failures_raise_runtime_error_with_the_codec_text(types, cls, argument, message):
    with pytest.raises(RuntimeError) as raised:
        getattr(types, cls).from_json(argument)
    assert str(raised.value) == message


def test_encoding_failure_raises_runtime_error(types):
    state = types.ActionState()
    state.action_status = types.ActionStatus(17)
    with pytest.raises(RuntimeError, match=r"^Invalid ActionStatus enum value$"):
        state.json()


def nested(depth):
    value = {}
    for _ in range(depth):
        value = {"x": value}
    return value


def self_containing():
    loop = []
    loop.append(loop)
    return {"vx": loop}


@pytest.mark.parametrize("argument", [
    {"vx": 2**64},
    {"eStop": "NONE_placeholder"},  # replaced below by an enum member
    {"x": object()},
    {"x": {1, 2}},
    {"x": bytearray(b"1")},
    {"x": "\ud800"},
    nested(10_000),
    [[[]]] * 2 + [nested(300)],
    self_containing(),
])
def test_arguments_that_do_not_convert_raise_type_error(types, argument):
    if argument == {"eStop": "NONE_placeholder"}:
        argument = {"eStop": types.EStop.NONE, "fieldViolation": False}
    with pytest.raises(TypeError) as raised:
        types.SafetyState.from_json(argument)
    assert str(raised.value).startswith("from_json(): incompatible function arguments.")


def test_type_error_texts(types):
    with pytest.raises(TypeError) as raised:
        types.Order.from_json("x", 1)
    assert str(raised.value) == (
        "from_json(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (arg0: json) -> kestrun._tessol.types.Order\n\nInvoked with: 'x', 1")
    with pytest.raises(TypeError) as raised:
        types.Order.json(None)
    assert str(raised.value).startswith("json(): incompatible function arguments.")
    with pytest.raises(TypeError):
        types.Order.from_json(types.Order())
    with pytest.raises(TypeError):
        types.Order.from_json(j={})


def test_conversions_of_the_argument(types):
    assert types.ControlPoint.from_json({"x": 1, "y": 2}).json() == {"weight": 1.0, "x": 1.0, "y": 2.0}
    assert types.Velocity.from_json(None).json() is None
    assert types.Velocity.from_json([1, 2]).json() is None
    assert types.Velocity.from_json("text").json() is None
    assert types.Velocity.from_json({"vx": 2**63}).vx == 9223372036854775808.0
    assert types.ActionParameter.from_json({"key": "k", "value": b"\x00\xff"}).value == "AP8="
    assert types.Trajectory.from_json({"degree": 2, "knotVector": (0, 1), "controlPoints": ()}).knot_vector == [0.0, 1.0]
    assert types.SafetyState.from_json({"eStop": "MANUAL", "fieldViolation": True, "extra": 1}).e_stop == types.EStop.MANUAL
    assert types.Velocity.from_json({1: 2.0, "1": 3.0}).json() is None  # unknown keys are ignored
    assert types.LoadDimensions.from_json({"length": 1, "width": 2, "height": 3}).height == 3.0


def test_deeply_nested_but_bounded_argument_converts(types):
    assert types.Velocity.from_json({"vx": 1.0, "deep": nested(60)}).vx == 1.0


def test_from_json_through_subclass_and_instance(types):
    class MyOrder(types.Order):
        pass
    data = types.Order().json()
    assert type(MyOrder.from_json(data)) is types.Order
    existing = types.Order()
    existing.order_id = "keep"
    data["orderId"] = "new"
    assert existing.from_json(data).order_id == "new" and existing.order_id == "keep"


class Raising:
    """A dict key whose text raises the given exception."""

    def __init__(self, error):
        self.error = error

    def __hash__(self):
        return 1

    def __str__(self):
        raise self.error


class LookupRaising(dict):
    def __init__(self, error):
        super().__init__(x=1)
        self.error = error

    def __getitem__(self, key):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, SystemExit])
def test_interruptions_while_converting_propagate(types, error):
    with pytest.raises(error):
        types.Velocity.from_json({Raising(error()): 1.0})
    with pytest.raises(error):
        types.Velocity.from_json([LookupRaising(error())])


@pytest.mark.parametrize("error", [ValueError, RuntimeError, RecursionError, LookupError])
def test_failures_of_the_argument_itself_are_type_errors(types, error):
    with pytest.raises(TypeError):
        types.Velocity.from_json({Raising(error()): 1.0})
    with pytest.raises(TypeError):
        types.Velocity.from_json({"x": LookupRaising(error())})


def nested_lists(levels):
    value = 1
    for _ in range(levels):
        value = [value]
    return value


def test_nesting_limit_is_256_levels(types):
    assert types.Velocity.from_json({"vx": 1.0, "deep": nested_lists(255)}).vx == 1.0  # 256 with the dict
    with pytest.raises(TypeError):
        types.Velocity.from_json({"vx": 1.0, "deep": nested_lists(256)})
    assert types.Velocity.from_json(nested_lists(256)).vx is None
    with pytest.raises(TypeError):
        types.Velocity.from_json(nested_lists(257))
