import sys

import pytest

import kestrun._tessol as tessol

ENUMS = ["ActionStatus", "EStop", "ErrorLevel", "InfoLevel", "OperatingMode", "BlockingType",
         "ConnectionState", "OrientationType", "ValueDataType", "ActionScope", "Support",
         "AGVKinematic", "AGVClass", "WheelDefinitionType"]
CLASSES = ["ActionState", "BatteryState", "AGVPosition", "Velocity", "SafetyState", "ErrorReference",
           "Error", "InfoReference", "Info", "ActionParameter", "ActionParameterFactsheet",
           "BoundingBoxReference", "ControlPoint", "PolygonPoint", "Position", "LoadDimensions",
           "MaxStringLens", "MaxArrayLens", "Timing", "PhysicalParameters", "Header", "Action",
           "AGVAction", "OptionalParameter", "Trajectory", "Envelope2d", "Envelope3d", "NodePosition",
           "Load", "LoadSet", "LoadSpecification", "WheelDefinition", "AGVGeometry", "EdgeState",
           "NodeState", "Edge", "Node", "TypeSpecification", "ProtocolLimits", "ProtocolFeatures",
           "Connection", "InstantActions", "Order", "Visualization", "Factsheet", "State"]


def test_module_names_and_docstrings(types):
    assert tessol.__doc__ == "Kestrun Python bindings"
    assert types.__doc__ == "VDA5050 types"
    assert types.__name__ == "kestrun._tessol.types"
    assert sys.modules["kestrun._tessol.types"] is tessol.types
    import kestrun._tessol.types as by_full_name
    assert by_full_name is types


def test_types_holds_the_enums_then_the_classes_in_order(types):
    names = [name for name in vars(types) if not name.startswith("__")]
    assert names == ENUMS + CLASSES
    assert len(CLASSES) == 46
    assert not hasattr(types, "NONE") and not hasattr(types, "WAITING")


@pytest.mark.parametrize("function, text", [
    (lambda t: t.State.header.fget, "(self: kestrun._tessol.types.State) -> kestrun._tessol.types.Header"),
    (lambda t: t.Order.nodes.fget, "(self: kestrun._tessol.types.Order) -> List[kestrun._tessol.types.Node]"),
    (lambda t: t.Edge.orientation_type.fget,
     "(self: kestrun._tessol.types.Edge) -> Optional[kestrun._tessol.types.OrientationType]"),
    (lambda t: t.Header.timestamp.fset, "(self: kestrun._tessol.types.Header, arg0: float) -> None"),
    (lambda t: t.Order.json, "json(self: kestrun._tessol.types.Order) -> json"),
    (lambda t: t.Order.from_json, "from_json(arg0: json) -> kestrun._tessol.types.Order"),
])
def test_signatures_name_python_classes(types, function, text):
    assert text in function(types).__doc__


@pytest.mark.parametrize("code", [
    # Pickle protocols 0 and 1 create an object of the binding library's base type.
    "pickle.dumps(types.Order(), protocol=0)",
    "pickle.dumps(types.State(), protocol=1)",
    "pickle.dumps(types.AGVClass.TUGGER, protocol=0)",
    "pickle.dumps(types.ActionStatus.RUNNING, protocol=1)",
    "types.Order.__mro__[1]()",
    "types.Order.__mro__[1].__new__(types.Order.__mro__[1])",
    "pickle.dumps(types.Order(), protocol=2)",
    "copy.copy(types.Header())",
])
def test_unsupported_object_creation_raises_type_error(child, code):
    out = child(f"""
        import copy, pickle
        from kestrun._tessol import types
        try:
            {code}
        except TypeError:
            print("TypeError")
    """)
    assert out.strip() == "TypeError"


def test_enum_pickles_with_a_modern_protocol(types):
    import pickle
    assert pickle.loads(pickle.dumps(types.AGVClass.TUGGER)) == types.AGVClass.TUGGER


def test_python_error_during_registration_becomes_import_error(child):
    # A `types` module already in the module table is reused; this one refuses the first class.
    out = child("""
        import sys, types as pytypes

        class Refusing(pytypes.ModuleType):
            def __setattr__(self, name, value):
                if name == "ActionState":
                    raise KeyError("no ActionState here")
                super().__setattr__(name, value)

        sys.modules["kestrun._tessol.types"] = Refusing("kestrun._tessol.types")
        try:
            import kestrun._tessol
        except ImportError as error:
            print(str(error))
            print(repr(error.__cause__), error.__cause__ is error.__context__)
            registered = [n for n in vars(sys.modules["kestrun._tessol.types"]) if not n.startswith("__")]
            print(len(registered), "ActionStatus" in registered, "ActionState" in registered)
    """)
    assert out.splitlines() == [
        "initialization failed",
        "KeyError('no ActionState here') True",
        "14 True False",
    ]


@pytest.mark.parametrize("code", [
    "bare.json()",
    "bare.order_id",
    "setattr(bare, 'order_id', 'o-1')",
    "types.Order() == bare",
    "bare == types.Order()",
    "types.State().header.__eq__(types.Header.__new__(types.Header))",
    "types.Visualization().velocity = types.Velocity.__new__(types.Velocity)",
])
def test_objects_never_initialised_are_refused(child, code):
    # __new__ without __init__ leaves no value behind the object; using it must not crash.
    out = child(f"""
        from kestrun._tessol import types
        bare = types.Order.__new__(types.Order)
        try:
            {code}
        except TypeError:
            print("TypeError")
        del bare
    """)
    assert out.strip() == "TypeError"

