# Random reads, writes, reassignments and deletions through owners, views and enum views,
# checked after every step against a plain-Python model of what views promise:
#   - a view is a path from its root (the owner it keeps alive): plain members, list elements
#     and optional values; it reads and writes the root's value at that path;
#   - assigning a member copies the given value in;
#   - a view whose path passes through a list or an optional inside the assigned member detaches:
#     it keeps a copy of the value it saw as its own, and becomes a root itself; every other view
#     (the writer, its siblings, views of plain members of the assigned member) stays.
import copy
import gc
import random

import pytest

# class -> [(property, kind, class of the value)]
SCHEMA = {
    "Order": [("header", "record", "Header"), ("order_id", "str", None), ("nodes", "list", "Node"),
              ("edges", "list", "Edge")],
    "Header": [("header_id", "int", None), ("manufacturer", "str", None)],
    "Node": [("node_id", "str", None), ("released", "bool", None), ("actions", "list", "Action"),
             ("node_position", "optional", "NodePosition")],
    "NodePosition": [("x", "float", None), ("y", "float", None), ("map_id", "str", None)],
    "Action": [("action_id", "str", None), ("blocking_type", "enum", "BlockingType"),
               ("action_parameters", "optional list", "ActionParameter")],
    "ActionParameter": [("key", "str", None), ("value", "str", None)],
    "Edge": [("edge_id", "str", None), ("orientation_type", "optional enum", "OrientationType"),
             ("trajectory", "optional", "Trajectory"), ("actions", "list", "Action")],
    "Trajectory": [("degree", "float", None), ("control_points", "list", "ControlPoint")],
    "ControlPoint": [("x", "float", None), ("weight", "float", None)],
    "AGVAction": [("action_type", "str", None), ("action_scopes", "enum list", "ActionScope"),
                  ("blocking_types", "optional enum list", "BlockingType")],
    "State": [("safety_state", "record", "SafetyState"), ("agv_position", "optional", "AGVPosition"),
              ("operating_mode", "enum", "OperatingMode"), ("loads", "optional list", "Load")],
    "SafetyState": [("e_stop", "enum", "EStop"), ("field_violation", "bool", None)],
    "AGVPosition": [("x", "float", None), ("position_initialized", "bool", None), ("map_id", "str", None)],
    "Load": [("load_id", "str", None), ("bounding_box_reference", "optional", "BoundingBoxReference")],
    "BoundingBoxReference": [("x", "float", None), ("y", "float", None)],
}
ROOTS = ["Order", "AGVAction", "State"]
ENUM_KINDS = {"enum", "optional enum", "enum list", "optional enum list"}
LIST_KINDS = {"list", "optional list", "enum list", "optional enum list"}
OPTIONAL_KINDS = {"optional", "optional enum", "optional list", "optional enum list"}
MEMBER, ELEMENT, VALUE = "member", "element", "value"  # path steps; the last two are replaceable


def snapshot(types, obj, cls):
    """The value of a message object, read property by property (through views), as plain data."""
    if obj is None:
        return None
    if cls not in SCHEMA:
        return int(obj)
    result = {}
    for name, kind, inner in SCHEMA[cls]:
        value = getattr(obj, name)
        if kind in LIST_KINDS:
            value = None if value is None else [snapshot(types, v, inner) for v in value]
        elif inner is not None:
            value = snapshot(types, value, inner)
        result[name] = value
    return result


class Handle:
    """A live Python object under test and where the model says its value is."""

    def __init__(self, obj, cls, root, path):
        self.obj, self.cls, self.root, self.path = obj, cls, root, path


class Model:
    def __init__(self, types, rng):
        self.types, self.rng = types, rng
        self.roots = {}
        self.handles = []
        self.next_root = 0

    def new_root(self, value):
        self.next_root += 1
        self.roots[self.next_root] = value
        return self.next_root

    def at(self, root, path):
        value = self.roots[root]
        for step in path:
            value = value[step[1]] if step[0] != VALUE else value
        return value

    def put(self, root, path, value):
        *above, last = path
        self.at(root, above)[last[1]] = value

    # --- operations -------------------------------------------------------------------------

    def create(self):
        cls = self.rng.choice(ROOTS)
        obj = getattr(self.types, cls)()
        self.handles.append(Handle(obj, cls, self.new_root(snapshot(self.types, obj, cls)), ()))

    def read(self):
        records = [h for h in self.handles if h.cls in SCHEMA and any(p[2] for p in SCHEMA[h.cls])]
        if not records:
            return
        handle = self.rng.choice(records)
        name, kind, inner = self.rng.choice([p for p in SCHEMA[handle.cls] if p[2] is not None])
        value = getattr(handle.obj, name)
        member = handle.path + ((MEMBER, name),)
        if value is None:
            return
        if kind in LIST_KINDS:
            for index, element in enumerate(value):
                if self.rng.random() < 0.5:
                    self.handles.append(Handle(element, inner, handle.root, member + ((ELEMENT, index),)))
        elif kind in OPTIONAL_KINDS:
            self.handles.append(Handle(value, inner, handle.root, member + ((VALUE, None),)))
        else:
            self.handles.append(Handle(value, inner, handle.root, member))

    def source(self, cls):
        """A value to assign: a live object of that class (owner or view) or a new one; returns the
        Python object and its model value."""
        live = [h for h in self.handles if h.cls == cls]
        if live and self.rng.random() < 0.6:
            handle = self.rng.choice(live)
            return handle.obj, copy.deepcopy(self.at(handle.root, handle.path))
        if cls in SCHEMA:
            obj = getattr(self.types, cls)()
            return obj, snapshot(self.types, obj, cls)
        members = list(getattr(self.types, cls).__members__.values())
        member = self.rng.choice(members)
        return member, int(member)

    def scalar(self, kind):
        rng = self.rng
        return {"int": lambda: rng.randrange(2**32), "float": lambda: rng.choice([0.5, -2.25, 3.0, 1e3]),
                "str": lambda: rng.choice(["a", "b", "c"]), "bool": lambda: rng.random() < 0.5}[kind]()

    def write(self):
        records = [h for h in self.handles if h.cls in SCHEMA]
        if not records:
            return
        # Mostly through objects high up, where more views lie beneath the member.
        handle = min(self.rng.sample(records, min(2, len(records))), key=lambda h: len(h.path))
        properties = SCHEMA[handle.cls]
        if self.rng.random() < 0.7 and any(p[2] for p in properties):
            properties = [p for p in properties if p[2] is not None]  # mostly members that hold views
        name, kind, inner = self.rng.choice(properties)
        if inner is None:
            value = model_value = self.scalar(kind)
        elif kind in OPTIONAL_KINDS and self.rng.random() < 0.25:
            value = model_value = None
        elif kind in LIST_KINDS:
            pairs = [self.source(inner) for _ in range(self.rng.randrange(5))]
            value = [obj for obj, _ in pairs]
            model_value = [v for _, v in pairs]
        else:
            value, model_value = self.source(inner)
        member = handle.path + ((MEMBER, name),)
        self.detach_inside(handle.root, member)
        self.put(handle.root, member, model_value)
        setattr(handle.obj, name, value)

    def detach_inside(self, root, member):
        for handle in self.handles:
            below = handle.path[len(member):]
            if handle.root == root and handle.path[:len(member)] == member and any(s[0] != MEMBER for s in below):
                handle.root = self.new_root(copy.deepcopy(self.at(handle.root, handle.path)))
                handle.path = ()

    def drop(self):
        if self.handles:
            del self.handles[self.rng.randrange(len(self.handles))]

    def step(self):
        operation = self.rng.choices([self.create, self.read, self.write, self.drop, gc.collect],
                                     weights=[1, 8, 5, 3, 0.2])[0]
        operation()
        if len(self.handles) > 32:
            self.drop()

    def check(self):
        for handle in self.handles:
            assert snapshot(self.types, handle.obj, handle.cls) == self.at(handle.root, handle.path), (
                handle.cls, handle.path)


@pytest.mark.parametrize("seed", range(100))
def test_views_follow_the_model(types, seed):
    model = Model(types, random.Random(seed))
    model.create()
    for _ in range(300):
        model.step()
        model.check()
