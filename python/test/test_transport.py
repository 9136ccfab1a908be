"""The `transport` sub-module: the Python-overridable MQTT client and the default client."""

import threading

import pytest

from kestrun._tessol import transport
from kestrun_testing.broker import Broker
from kestrun_testing.waiting import TIMEOUT, wait_for

MqttClientInterface = transport.MqttClientInterface


def pure_virtual(name):
    return f'Tried to call pure virtual function "MqttClientInterface::{name}"'


# --- the sub-module -------------------------------------------------------------------------------

def test_sub_module_holds_the_class_then_the_factory():
    import kestrun._tessol as tessol
    import sys
    assert transport.__doc__ == "VDA5050 MQTT transport layer"
    assert transport.__name__ == "kestrun._tessol.transport"
    assert sys.modules["kestrun._tessol.transport"] is tessol.transport
    assert [name for name in vars(transport) if not name.startswith("__")] == [
        "MqttClientInterface", "create_default_client_shared"]
    assert transport.create_default_client_shared.__doc__.endswith("Create a Paho-backed MQTT client shared_ptr.\n")


def test_method_signatures_and_defaults():
    signatures = {
        "publish": "publish(self: kestrun._tessol.transport.MqttClientInterface, topic: str, message: str, "
                   "qos: int, retain: bool = False) -> None",
        "set_will": "set_will(self: kestrun._tessol.transport.MqttClientInterface, topic: str, message: str, "
                    "qos: int, retain: bool = True) -> None",
        "subscribe": "subscribe(self: kestrun._tessol.transport.MqttClientInterface, topic: str, "
                     "handler: Callable[[str, str], None], qos: int) -> None",
        "set_connected_callback": "set_connected_callback(self: kestrun._tessol.transport.MqttClientInterface, "
                                  "handler: Callable[[str], None]) -> None",
        "connected": "connected(self: kestrun._tessol.transport.MqttClientInterface) -> bool",
    }
    for name, signature in signatures.items():
        assert getattr(MqttClientInterface, name).__doc__.startswith(signature), name


# --- the interface from Python --------------------------------------------------------------------

@pytest.mark.parametrize("name, arguments", [
    ("connect", ()), ("disconnect", ()), ("connected", ()), ("publish", ("t", "m", 0)),
    ("subscribe", ("t", print, 0)), ("unsubscribe", ("t",)), ("set_will", ("t", "m", 0)),
])
def test_plain_interface_fails_every_pure_operation(name, arguments):
    with pytest.raises(RuntimeError) as raised:
        getattr(MqttClientInterface(), name)(*arguments)
    assert str(raised.value) == pure_virtual(name)


def test_plain_interface_discards_callbacks():
    client = MqttClientInterface()
    assert client.set_connected_callback(lambda cause: None) is None
    assert client.set_connection_lost_callback(None) is None


def test_subclass_with_only_connect():
    calls = []

    class OnlyConnect(MqttClientInterface):
        def connect(self):
            calls.append("connect")

    client = OnlyConnect()
    # Calling the base method runs the native operation, which looks for the override as any
    # native caller would.
    MqttClientInterface.connect(client)
    client.connect()
    assert calls == ["connect", "connect"]
    with pytest.raises(RuntimeError, match="^" + pure_virtual("publish") + "$"):
        MqttClientInterface.publish(client, "t", "m", 0)
    # The setters it does not override discard the handler.
    assert MqttClientInterface.set_connected_callback(client, print) is None


def test_super_inside_an_override_reaches_the_pure_operation_not_itself():
    class CallsSuper(MqttClientInterface):
        def __init__(self):
            super().__init__()
            self.calls = 0

        def connect(self):
            self.calls += 1
            super().connect()

    client = CallsSuper()
    with pytest.raises(RuntimeError, match="^" + pure_virtual("connect") + "$"):
        client.connect()
    assert client.calls == 1


def test_subclass_must_run_the_base_init():
    class NoBaseInit(MqttClientInterface):
        def __init__(self):
            pass

    # The error names the subclass, whose __init__ is at fault.
    with pytest.raises(TypeError, match=r"^NoBaseInit.__init__\(\) must be called when overriding __init__$"):
        NoBaseInit()


@pytest.mark.parametrize("answer, expected", [(1, True), (0, False), (True, True), (False, False)])
def test_connected_result_is_converted_to_bool(answer, expected):
    class Answers(MqttClientInterface):
        def connected(self):
            return answer

    assert MqttClientInterface.connected(Answers()) is expected


def test_connected_result_that_does_not_convert_raises_a_cast_error():
    class SaysYes(MqttClientInterface):
        def connected(self):
            return "yes"

    with pytest.raises(RuntimeError, match="Unable to cast"):
        MqttClientInterface.connected(SaysYes())


def test_override_gets_arguments_in_order_and_its_own_defaults_apply_in_python():
    seen = []

    class Recording(MqttClientInterface):
        def publish(self, topic, message, qos, retain="own default"):
            seen.append(("publish", topic, message, qos, retain))

        def set_will(self, topic, message, qos, retain="own default"):
            seen.append(("set_will", topic, message, qos, retain))

    client = Recording()
    client.publish("t", "m", 1)
    client.set_will("w", "gone", 2)
    # Through the native operation the binding's defaults apply.
    MqttClientInterface.publish(client, "t", "m", 1)
    MqttClientInterface.set_will(client, "w", "gone", 2)
    MqttClientInterface.publish(client, "t", "m", 0, True)
    assert seen == [("publish", "t", "m", 1, "own default"), ("set_will", "w", "gone", 2, "own default"),
                    ("publish", "t", "m", 1, False), ("set_will", "w", "gone", 2, True),
                    ("publish", "t", "m", 0, True)]


def test_subscribe_override_receives_a_callable_that_reaches_the_native_handler():
    given = []
    delivered = []

    class Subscribing(MqttClientInterface):
        def subscribe(self, topic, handler, qos):
            given.append((topic, handler, qos))

        def set_connected_callback(self, handler):
            given.append(("connected", handler))

    client = Subscribing()
    MqttClientInterface.subscribe(client, "uagv/v2/+/+/state", lambda t, m: delivered.append((t, m)), 1)
    MqttClientInterface.subscribe(client, "none", None, 0)
    MqttClientInterface.set_connected_callback(client, lambda cause: delivered.append(cause))
    topic, handler, qos = given[0]
    assert (type(topic), type(qos)) == (str, int) and (topic, qos) == ("uagv/v2/+/+/state", 1)
    assert callable(handler)
    assert "(arg0: str, arg1: str) -> None" in handler.__doc__
    handler("uagv/v2/acme/r1/state", '{"x":1}')
    assert given[1] == ("none", None, 0)
    given[2][1]("automatic reconnect")
    assert delivered == [("uagv/v2/acme/r1/state", '{"x":1}'), "automatic reconnect"]
    with pytest.raises(TypeError):
        handler("only one")


def test_exception_of_an_override_reaches_the_caller():
    class Failing(MqttClientInterface):
        def unsubscribe(self, topic):
            raise KeyError(topic)

    with pytest.raises(KeyError, match="gone"):
        MqttClientInterface.unsubscribe(Failing(), "gone")


@pytest.mark.parametrize("call", [
    lambda c: c.publish("t", "m", "1"),
    lambda c: c.subscribe("t", print),
    lambda c: c.subscribe("t", 42, 0),
    lambda c: c.set_connected_callback("not callable"),
    lambda c: c.publish("t", "m", 2**31),
])
def test_arguments_that_do_not_convert_raise_type_error(call):
    called = []

    class Client(MqttClientInterface):
        def publish(self, *args):
            called.append(args)

    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(MqttClientInterface.__new__(Client) if False else _bound_base(Client()))
    assert called == []


class _bound_base:
    """Calls the base methods on a client, so that argument conversion happens in the binding."""

    def __init__(self, client):
        self._client = client

    def __getattr__(self, name):
        method = getattr(MqttClientInterface, name)
        return lambda *args: method(self._client, *args)


# --- the default client ---------------------------------------------------------------------------

def collector():
    received = []
    lock = threading.Lock()

    def handler(*args):
        with lock:
            received.append(args if len(args) > 1 else args[0])
    return received, handler


def test_factory_returns_the_interface_class_itself():
    client = transport.create_default_client_shared("127.0.0.1:1", "py-factory")
    assert type(client) is MqttClientInterface
    assert client.connected() is False


@pytest.mark.parametrize("address", ["udp://h:1", "h:port", "", "tcp://h"])
def test_factory_rejects_bad_addresses(address):
    with pytest.raises(ValueError, match="invalid broker address '" + address):
        transport.create_default_client_shared(address, "py-bad-address")


def test_default_client_refused_connection_raises_runtime_error():
    with Broker() as stopped:
        address = stopped.address
    client = transport.create_default_client_shared(address, "py-refused")
    with pytest.raises(RuntimeError, match="cannot connect"):
        client.connect()
    with pytest.raises(RuntimeError, match="not connected"):
        client.publish("py/refused", "m", 0)


def test_default_client_publish_and_wildcard_subscribe(broker):
    client = transport.create_default_client_shared(broker.address, "py-wild")
    connected, on_connected = collector()
    client.set_connected_callback(on_connected)
    client.connect()
    assert client.connected() is True
    plus, on_plus = collector()
    hash_, on_hash = collector()
    client.subscribe("pywild/v2/+/+/state", on_plus, 1)
    client.subscribe("pywild/#", on_hash, 1)
    client.publish("pywild/v2/acme/r1/state", '{"a": "ü"}', 1)
    client.publish("pywild/v2/acme/r1/order", "o", 1)
    assert wait_for(lambda: len(hash_) == 2 and len(plus) == 1 and len(connected) == 1)
    assert plus == [("pywild/v2/acme/r1/state", '{"a": "ü"}')]
    assert sorted(hash_) == [("pywild/v2/acme/r1/order", "o"), ("pywild/v2/acme/r1/state", '{"a": "ü"}')]
    assert connected == ["connect onSuccess called"]
    client.unsubscribe("pywild/#")
    client.publish("pywild/v2/acme/r2/state", "s", 1)
    assert wait_for(lambda: len(plus) == 2)
    assert len(hash_) == 2
    client.disconnect()
    assert client.connected() is False


def retained_messages(address, client_id, topic):
    """What a fresh subscriber to `topic` gets before a marker it publishes itself."""
    client = transport.create_default_client_shared(address, client_id)
    client.connect()
    received, handler = collector()
    client.subscribe(topic, handler, 1)
    client.publish(topic, "marker", 1)
    assert wait_for(lambda: ("marker" in [payload for _, payload in received]))
    client.disconnect()
    return [payload for _, payload in received][:-1]


def test_publish_defaults_to_not_retained(broker):
    client = transport.create_default_client_shared(broker.address, "py-retain")
    client.connect()
    client.publish("pyretain/default", "not kept", 1)
    client.publish("pyretain/explicit", "kept", 1, True)
    client.disconnect()
    assert retained_messages(broker.address, "py-retain-check", "pyretain/default") == []
    assert retained_messages(broker.address, "py-retain-check", "pyretain/explicit") == ["kept"]


def test_will_defaults_to_retained(broker, child):
    # A process that connects with a will and vanishes without disconnecting.
    child(f"""
        import os
        from kestrun._tessol import transport
        client = transport.create_default_client_shared("{broker.address}", "py-will-vehicle")
        client.set_will("pywill/vehicle/connection", "CONNECTIONBROKEN", 1)
        client.connect()
        os._exit(0)
    """)
    assert wait_for(lambda: retained_messages(broker.address, "py-will-check", "pywill/vehicle/connection")
                    == ["CONNECTIONBROKEN"])


def test_handler_may_call_its_own_client(broker):
    client = transport.create_default_client_shared(broker.address, "py-reentrant")
    client.connect()
    replies, on_reply = collector()
    client.subscribe("pyreentrant/reply", on_reply, 1)

    def on_request(topic, payload):
        client.publish("pyreentrant/reply", "re:" + payload, 1)

    client.subscribe("pyreentrant/request", on_request, 1)
    client.publish("pyreentrant/request", "ping", 1)
    assert wait_for(lambda: replies == [("pyreentrant/reply", "re:ping")])
    client.disconnect()


def test_python_exception_in_a_handler_loses_only_that_message(broker, capfd):
    client = transport.create_default_client_shared(broker.address, "py-raising")
    client.connect()
    received, record = collector()

    def handler(topic, payload):
        if payload == "bad":
            raise ValueError("cannot decode this one")
        record(topic, payload)

    client.subscribe("pyraising/t", handler, 1)
    client.publish("pyraising/t", "bad", 1)
    client.publish("pyraising/t", "good", 1)
    assert wait_for(lambda: received == [("pyraising/t", "good")])
    client.disconnect()
    err = capfd.readouterr().err
    assert "cannot decode this one" in err and "pyraising/t" in err


def test_destroying_a_client_while_its_handler_runs_does_not_wait_for_it(broker):
    client = transport.create_default_client_shared(broker.address, "py-busy")
    client.connect()
    entered, release, finished = threading.Event(), threading.Event(), threading.Event()

    def handler(topic, payload):
        entered.set()
        release.wait(3 * TIMEOUT)
        finished.set()

    client.subscribe("pybusy/t", handler, 1)
    client.publish("pybusy/t", "m", 1)
    assert entered.wait(TIMEOUT)
    del client  # the native client goes here, with the interpreter lock held
    assert not finished.is_set()
    release.set()
    assert finished.wait(TIMEOUT)


def test_a_handler_under_way_when_the_interpreter_ends_completes_first(broker, child):
    # The program ends while a handler is in the middle of a call that let the interpreter lock
    # go: CPython stopped that thread once it had started to end, and the process crashed on exit.
    output = child(f"""
        import atexit, threading
        from kestrun._tessol import transport
        client = transport.create_default_client_shared("{broker.address}", "py-exiting")
        client.connect()
        entered, release = threading.Event(), threading.Event()

        def handler(topic, payload):
            entered.set()
            release.wait({TIMEOUT})
            print("handler finished", flush=True)

        client.subscribe("pyexiting/t", handler, 1)
        client.publish("pyexiting/t", "m", 1)
        assert entered.wait({TIMEOUT})
        client.disconnect()
        atexit.register(release.set)  # runs first: the handler goes on while the interpreter ends
    """)
    assert output == "handler finished\n"


def test_destroying_clients_while_handlers_wait_for_the_interpreter_lock(broker):
    # The dispatcher thread wants the lock for the next handler while this thread, holding it,
    # destroys the client; a destructor that joined that thread would never return.
    for attempt in range(3):
        client = transport.create_default_client_shared(broker.address, f"py-flood-{attempt}")
        client.connect()
        received, handler = collector()
        client.subscribe(f"pyflood/{attempt}", handler, 0)
        for number in range(200):
            client.publish(f"pyflood/{attempt}", str(number), 0)
        assert wait_for(lambda: len(received) > 0)
        del client


def test_broker_restart_reconnects_resubscribes_and_reports_both_events():
    with Broker() as own:
        client = transport.create_default_client_shared(own.address, "py-restart")
        lost, on_lost = collector()
        connected, on_connected = collector()
        received, handler = collector()
        client.set_connection_lost_callback(on_lost)
        client.set_connected_callback(on_connected)
        client.subscribe("pyrestart/+", handler, 1)
        client.connect()
        own.restart()
        assert wait_for(lambda: len(lost) == 1)
        assert wait_for(lambda: len(connected) == 2 and client.connected())
        assert connected == ["connect onSuccess called", "automatic reconnect"]
        assert lost[0] != ""
        client.publish("pyrestart/r1", "after", 1)
        assert wait_for(lambda: received == [("pyrestart/r1", "after")])
        client.disconnect()
