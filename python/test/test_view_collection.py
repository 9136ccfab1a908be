# Views and the garbage collector: a collection that runs while views are being made (its
# callbacks and finalizers may replace any member) leaves every view reading live storage, and
# reference cycles that pass through views are collected.
import gc
import textwrap
import weakref

import pytest

# The callback replaces a member on the first collection after arming; with a threshold of 1
# nearly every object the read makes starts a collection. Each case runs in a child interpreter:
# a view into freed storage may crash (or, in the sanitizer build, abort).
PRELUDE = """
import gc
from kestrun._tessol import types
armed = []
def on_collection(phase, info):
    if phase == "start" and armed:
        armed.pop()()
gc.callbacks.append(on_collection)
def reads_while(replace, read, times=30):
    for _ in range(times):
        armed.append(replace)
        gc.set_threshold(1)
        value = read()
        gc.set_threshold(700)
        armed.clear()
        yield value
def nodes(count):
    made = [types.Node() for _ in range(count)]
    for i, node in enumerate(made):
        node.node_id = f"{count}-{i}"
    return made
"""

REPLACED_WHILE_READ = {
    "list of records": """
        order = types.Order(); order.nodes = nodes(3)
        def replace(): order.nodes = nodes(5 if len(order.nodes) == 3 else 3)
        for seen in reads_while(replace, lambda: order.nodes):
            assert [n.node_id for n in seen] == [n.node_id for n in order.nodes]
            seen[-1].node_id = "written"
            assert order.nodes[-1].node_id == "written"
            order.nodes = nodes(3)
            assert seen[-1].node_id == "written" and order.nodes[-1].node_id == "3-2"
    """,
    "list of enums": """
        agv_action = types.AGVAction(); agv_action.action_scopes = [types.ActionScope.NODE] * 3
        def replace(): agv_action.action_scopes = [types.ActionScope.EDGE] * 7
        for seen in reads_while(replace, lambda: agv_action.action_scopes):
            assert [s.name for s in seen] == [s.name for s in agv_action.action_scopes]
            before = [s.name for s in seen]
            agv_action.action_scopes = [types.ActionScope.NODE] * 3
            assert [s.name for s in seen] == before
    """,
    "optional record set to None": """
        node = types.Node(); node.node_position = types.NodePosition()
        def replace(): node.node_position = None
        for seen in reads_while(replace, lambda: node.node_position):
            if seen is not None:
                seen.x = 4.0
                assert node.node_position is not None and node.node_position.x == 4.0
            node.node_position = types.NodePosition()
    """,
    "optional record reassigned": """
        node = types.Node(); node.node_position = types.NodePosition()
        def replace():
            fresh = types.NodePosition(); fresh.map_id = "fresh"; node.node_position = fresh
        for seen in reads_while(replace, lambda: node.node_position):
            seen.x = 4.0
            assert node.node_position.x == 4.0 and seen.map_id == node.node_position.map_id
            node.node_position = types.NodePosition()
            assert seen.x == 4.0
    """,
    "optional enum": """
        edge = types.Edge(); edge.orientation_type = types.OrientationType.TANGENTIAL
        def replace(): edge.orientation_type = None
        for seen in reads_while(replace, lambda: edge.orientation_type):
            if seen is not None:
                assert seen == edge.orientation_type == types.OrientationType.TANGENTIAL
                edge.orientation_type = types.OrientationType.GLOBAL
                assert seen == types.OrientationType.TANGENTIAL
            edge.orientation_type = types.OrientationType.TANGENTIAL
    """,
    "enum of a list element while the list is replaced": """
        order = types.Order(); node = types.Node(); action = types.Action()
        action.blocking_type = types.BlockingType.HARD; node.actions = [action]; order.nodes = [node]
        def replace(): order.nodes = []
        for _ in range(30):
            element = order.nodes[0].actions[0]
            seen = next(reads_while(replace, lambda: element.blocking_type, times=1))
            assert seen == types.BlockingType.HARD
            element.blocking_type = types.BlockingType.SOFT  # the element's value, wherever it is now
            assert seen == types.BlockingType.SOFT
            order.nodes = [node]
    """,
    "record of a list element while the list is replaced": """
        order = types.Order(); order.nodes = nodes(2)
        def replace(): order.nodes = []
        for _ in range(30):
            element = order.nodes[1]
            seen = next(reads_while(replace, lambda: element.node_position, times=1))
            assert seen is None
            element.node_position = types.NodePosition()
            position = next(reads_while(replace, lambda: element.node_position, times=1))
            position.x = 3.0
            assert element.node_position.x == 3.0
            order.nodes = nodes(2)
    """,
}


@pytest.mark.parametrize("case", REPLACED_WHILE_READ)
def test_views_made_while_a_collection_replaces_their_storage(child, case):
    child(PRELUDE + textwrap.dedent(REPLACED_WHILE_READ[case]))


def keep_header(types, owner):
    return owner.header


def keep_node(types, owner):
    owner.nodes = [types.Node()]
    return owner.nodes[0]


def keep_node_list(types, owner):
    owner.nodes = [types.Node(), types.Node()]
    return owner.nodes


def keep_position(types, owner):
    owner.nodes = [types.Node()]
    owner.nodes[0].node_position = types.NodePosition()
    return owner.nodes[0].node_position


def keep_status(types, owner):
    return owner.action_status


def keep_scope(types, owner):
    owner.action_scopes = [types.ActionScope.NODE]
    return owner.action_scopes[0]


def keep_blocking_types(types, owner):
    owner.blocking_types = [types.BlockingType.HARD]
    return owner.blocking_types


CYCLES = [("Order", keep_header), ("Order", keep_node), ("Order", keep_node_list), ("Order", keep_position),
          ("ActionState", keep_status), ("AGVAction", keep_scope), ("AGVAction", keep_blocking_types)]


@pytest.mark.parametrize("cls, keep", CYCLES, ids=[f"{c}-{k.__name__}" for c, k in CYCLES])
def test_reference_cycles_through_views_are_collected(types, cls, keep):
    subclass = type("Mine", (getattr(types, cls),), {})
    owners = []
    for _ in range(3):
        owner = subclass()
        owner.kept = keep(types, owner)  # the owner holds a view that holds the owner
        owners.append(weakref.ref(owner))
    del owner
    gc.collect()
    assert all(ref() is None for ref in owners)


def test_a_view_outside_the_cycle_keeps_it_alive_and_usable(types):
    subclass = type("Mine", (types.Order,), {})
    owner = subclass()
    owner.nodes = [types.Node()]
    owner.kept = owner.header
    element = owner.nodes[0]
    ref = weakref.ref(owner)
    del owner
    gc.collect()
    assert ref() is not None
    element.node_id = "still attached"
    assert ref().nodes[0].node_id == "still attached" and ref().kept.header_id == 0


def test_unusual_objects_are_freed_cleanly(child):
    child("""
        import gc, weakref
        from kestrun._tessol import types
        class Both(types.Order, types.State):
            def __init__(self):
                types.Order.__init__(self)
                types.State.__init__(self)
        both = Both()
        both.nodes = [types.Node()]
        both.kept = both.nodes[0]
        header, mode = both.header, both.operating_mode
        both.__init__()  # initialised already: nothing changes
        assert len(both.nodes) == 1
        del both, header, mode
        bare = types.Order.__new__(types.Order)
        try:
            bare.order_id
        except TypeError:
            pass
        view = types.Order().header
        ref = weakref.ref(view)
        view.__init__()
        del view, bare
        gc.collect()
        assert ref() is None
    """)
