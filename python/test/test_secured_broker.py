"""A fleet through a broker that requires TLS and a login, and every way to get that wrong: each failure
names its cause, shows no password and leaves nothing connected."""

import datetime
import re
import subprocess
import threading
import urllib.parse
import uuid

import pytest

from kestrun._tessol import master, transport, types
from kestrun._tessol import rmf_migration as rm
from kestrun_testing.broker import Broker
from kestrun_testing.waiting import TIMEOUT, wait_for

# Every character that an address must percent-encode, so that a leak in any spelling is caught.
PASSWORD = "Pa:ss@w/rd%7"
ROBOT_PASSWORD = "robot-" + PASSWORD
SPELLINGS = (PASSWORD, urllib.parse.quote(PASSWORD, safe=""), ROBOT_PASSWORD)
VARIABLES = ("KESTRUN_MQTT_CA_FILE", "KESTRUN_MQTT_CERT_FILE", "KESTRUN_MQTT_KEY_FILE", "KESTRUN_MQTT_USERNAME",
             "KESTRUN_MQTT_PASSWORD")
USERS = {"master": PASSWORD, "robot": ROBOT_PASSWORD}


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:12]}"


def assert_no_password(text):
    for spelling in SPELLINGS:
        assert spelling not in text, f"a password is shown in: {text}"


@pytest.fixture(scope="module")
def secured():
    with Broker(tls=True, users=USERS) as broker:
        yield broker


@pytest.fixture(scope="module")
def strict():
    with Broker(tls=True, users=USERS, require_certificate=True) as broker:
        yield broker


@pytest.fixture
def environment(monkeypatch):
    """Sets KESTRUN_MQTT_* variables for one test; none of them is set otherwise."""
    for name in VARIABLES:
        monkeypatch.delenv(name, raising=False)

    def set_variables(values):
        for name in VARIABLES:
            monkeypatch.delenv(name, raising=False)
        for name, value in values.items():
            monkeypatch.setenv(name, value)
    return set_variables


def timestamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def order(order_id, node_ids):
    nodes = [{"nodeId": node_id, "sequenceId": 2 * index, "released": True, "actions": [],
              "nodePosition": {"x": float(index), "y": 0.0, "mapId": "map"}} for index, node_id in enumerate(node_ids)]
    edges = [{"edgeId": f"{start}-{end}", "sequenceId": 2 * index + 1, "startNodeId": start, "endNodeId": end,
              "released": True, "actions": []} for index, (start, end) in enumerate(zip(node_ids, node_ids[1:]))]
    return types.Order.from_json({
        "headerId": 0, "timestamp": timestamp(), "version": "2.0.0", "manufacturer": "", "serialNumber": "",
        "orderId": order_id, "orderUpdateId": 0, "nodes": nodes, "edges": edges})


# --- a fleet end to end -----------------------------------------------------------------------------------------


def test_a_master_and_a_migration_robot_exchange_an_order_and_its_state_over_tls_with_logins(secured, environment):
    # The robot logs in through the variables, the master through its address (which wins over them).
    environment(secured.client_environment("robot"))
    fleet = master.VDA5050Master.make(
        transport.create_default_client_shared(secured.address_for("master"), unique("master")))
    completed, states = threading.Event(), []
    fleet.on_order_complete(lambda agv_id, order_id: completed.set())
    fleet.on_state(lambda agv_id, state: states.append(state.order_id))
    fleet.connect()
    adapter = rm.Adapter.make()
    try:
        serial = unique("secure")
        fleet.onboard_agv("acme", serial, max_queue_size=5, drop_oldest=False)
        reached = []

        def navigate(destination, execution):
            reached.append(destination.name)
            execution.finished()

        handle = adapter.add_vda5050_fleet(rm.FleetConfiguration("secured", secured.address, "secured"))
        robot = handle.add_robot(serial, rm.RobotState("map", [0.0, 0.0, 0.0], 0.9),
                                 rm.RobotConfiguration("acme", serial),
                                 rm.RobotCallbacks(navigate, lambda identifier: None,
                                                   lambda action_type, parameters, execution: execution.finished()))
        robot.more().set_operating_mode(types.OperatingMode.AUTOMATIC)
        adapter.start()
        agv = fleet.get_agv("acme", serial)
        assert wait_for(lambda: agv.get_operational_state() == master.AGVState.AVAILABLE, TIMEOUT), \
            agv.get_operational_state()

        result = fleet.assign_order("acme", serial, order("through-tls", ["n0", "n1", "n2"]))
        assert result.decision == master.OrderAssignmentDecision.ASSIGNED, result.errors
        assert completed.wait(TIMEOUT), states
        assert len(reached) == 2
        assert "through-tls" in states
        assert agv.get_last_state().order_id == "through-tls"
    finally:
        adapter.stop()
        fleet.disconnect()


@pytest.mark.parametrize("tls", [True, False], ids=["tls", "tcp"])
@pytest.mark.parametrize("login_from", ["address", "environment"])
def test_a_login_from_the_address_or_the_environment_works_over_tls_and_tcp(environment, tls, login_from):
    with Broker(tls=tls, users=USERS) as broker:
        variables = broker.client_environment("master" if login_from == "environment" else None)
        environment(variables)
        address = broker.address_for("master") if login_from == "address" else broker.address
        client = transport.create_default_client_shared(address, unique("login"))
        received = []
        client.subscribe("secured/echo", lambda topic, payload: received.append(payload), 1)
        client.connect()
        try:
            client.publish("secured/echo", "over " + broker.address.split(":")[0], 1)
            assert wait_for(lambda: received, TIMEOUT)
            assert received == ["over " + broker.address.split(":")[0]]
        finally:
            client.disconnect()


def test_a_client_over_tls_with_a_login_reconnects_when_its_broker_comes_back(environment):
    with Broker(tls=True, users=USERS, require_certificate=True) as broker:
        environment(broker.client_environment("master"))
        client = transport.create_default_client_shared(broker.address, unique("again"))
        connected, lost, received = threading.Event(), threading.Event(), []
        client.set_connected_callback(lambda cause: connected.set())
        client.set_connection_lost_callback(lambda cause: lost.set())
        client.subscribe("secured/again", lambda topic, payload: received.append(payload), 1)
        client.connect()
        try:
            assert connected.wait(TIMEOUT)
            connected.clear()
            broker.restart()
            assert lost.wait(TIMEOUT) and connected.wait(TIMEOUT)
            client.publish("secured/again", "back", 1)
            assert wait_for(lambda: received, TIMEOUT)
            assert received == ["back"]
        finally:
            client.disconnect()


# --- client certificates ----------------------------------------------------------------------------------------


def test_a_broker_that_requires_client_certificates_takes_one_and_refuses_a_client_without(strict, environment):
    environment(strict.client_environment("master", certificate=True))
    accepted = transport.create_default_client_shared(strict.address, unique("with-certificate"))
    accepted.connect()
    assert accepted.connected()
    accepted.disconnect()

    environment(strict.client_environment("master", certificate=False))
    refused = transport.create_default_client_shared(strict.address, unique("without-certificate"))
    with pytest.raises(RuntimeError, match="certificate required") as error:
        refused.connect()
    assert "TLS" in str(error.value)
    assert not refused.connected()


# --- failures ---------------------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def other_authority():
    """A broker whose certificates come from an authority the other brokers do not trust."""
    with Broker(tls=True) as broker:
        yield broker


@pytest.fixture(scope="module")
def misnamed():
    """A TLS broker whose certificate names another host."""
    with Broker(tls=True, users=USERS, server_names=("elsewhere.example",)) as broker:
        yield broker


@pytest.fixture(scope="module")
def common_name_only():
    """A TLS broker whose certificate names 127.0.0.1 only in its Common Name (no subjectAltName)."""
    with Broker(tls=True, users=USERS, server_names=(), server_common_name="127.0.0.1") as broker:
        yield broker


@pytest.fixture(scope="module")
def bad_files(tmp_path_factory, secured):
    folder = tmp_path_factory.mktemp("bad-files")
    (folder / "not-pem.crt").write_text("this is no certificate\n")
    encrypted = folder / "encrypted.key"
    subprocess.run(["openssl", "pkey", "-in", secured.client_key_file, "-aes256", "-passout", "pass:x",
                    "-out", str(encrypted)], check=True, capture_output=True)
    return {"missing": str(folder / "missing.crt"), "not-pem": str(folder / "not-pem.crt"),
            "encrypted": str(encrypted)}


def with_ca(secured, **variables):
    return {"KESTRUN_MQTT_CA_FILE": secured.ca_file, **variables}


def login_address(broker, user, password, scheme="mqtts"):
    return f"{scheme}://{user}:{urllib.parse.quote(password, safe='')}@127.0.0.1:{broker.port}"


# (case, address, variables, the cause the error names), from the fixtures of the test.
FAILURES = [
    ("wrong password", lambda f: login_address(f.secured, "master", "x" + PASSWORD),
     lambda f: with_ca(f.secured), "the broker refused the connection: not authorized"),
    ("unknown user", lambda f: login_address(f.secured, "nobody", PASSWORD),
     lambda f: with_ca(f.secured), "not authorized"),
    ("no login", lambda f: f.secured.address, lambda f: with_ca(f.secured), "not authorized"),
    ("wrong password from the environment", lambda f: f.secured.address,
     lambda f: with_ca(f.secured, KESTRUN_MQTT_USERNAME="master", KESTRUN_MQTT_PASSWORD=ROBOT_PASSWORD),
     "not authorized"),
    ("password without a user name", lambda f: f.secured.address,
     lambda f: with_ca(f.secured, KESTRUN_MQTT_PASSWORD=PASSWORD),
     "KESTRUN_MQTT_PASSWORD is set but KESTRUN_MQTT_USERNAME is not"),
    ("test authority not trusted by the system", lambda f: f.secured.address_for("master"), lambda f: {},
     "the broker's certificate does not verify: self-signed certificate in certificate chain"),
    ("another authority", lambda f: f.secured.address_for("master"),
     lambda f: {"KESTRUN_MQTT_CA_FILE": f.other_authority.ca_file}, "the broker's certificate does not verify"),
    ("certificate for another host", lambda f: f.misnamed.address_for("master"), lambda f: with_ca(f.misnamed),
     "the broker's certificate does not verify: IP address mismatch"),
    # An IP address is matched only against subjectAltName IP entries, never the Common Name.
    ("IP address only in the Common Name", lambda f: f.common_name_only.address_for("master"),
     lambda f: with_ca(f.common_name_only), "the broker's certificate does not verify: IP address mismatch"),
    ("TLS address at a plain port", lambda f: login_address(f.plain, "master", PASSWORD),
     lambda f: with_ca(f.secured), r"the TLS handshake failed: .*\(does the port speak TLS\?\)"),
    ("plain address at a TLS port", lambda f: login_address(f.secured, "master", PASSWORD, scheme="tcp"),
     lambda f: {}, "the port speaks TLS: use an mqtts:// or ssl:// address"),
    ("missing CA file", lambda f: f.secured.address_for("master"),
     lambda f: {"KESTRUN_MQTT_CA_FILE": f.bad_files["missing"]},
     "KESTRUN_MQTT_CA_FILE names '{missing}', which cannot be read: No such file or directory"),
    ("CA file without a certificate", lambda f: f.secured.address_for("master"),
     lambda f: {"KESTRUN_MQTT_CA_FILE": f.bad_files["not-pem"]},
     "KESTRUN_MQTT_CA_FILE names '{not-pem}', which holds no PEM certificate"),
    ("missing client certificate", lambda f: f.secured.address_for("master"),
     lambda f: with_ca(f.secured, KESTRUN_MQTT_CERT_FILE=f.bad_files["missing"],
                       KESTRUN_MQTT_KEY_FILE=f.secured.client_key_file),
     "KESTRUN_MQTT_CERT_FILE names '{missing}', which cannot be read"),
    ("key without certificate", lambda f: f.secured.address_for("master"),
     lambda f: with_ca(f.secured, KESTRUN_MQTT_KEY_FILE=f.secured.client_key_file),
     "KESTRUN_MQTT_KEY_FILE is set but KESTRUN_MQTT_CERT_FILE is not"),
    ("certificate without key", lambda f: f.secured.address_for("master"),
     lambda f: with_ca(f.secured, KESTRUN_MQTT_CERT_FILE=f.secured.client_cert_file),
     "KESTRUN_MQTT_CERT_FILE names '.*', which holds no PEM private key"),
    ("key of another certificate", lambda f: f.secured.address_for("master"),
     lambda f: with_ca(f.secured, KESTRUN_MQTT_CERT_FILE=f.secured.client_cert_file,
                       KESTRUN_MQTT_KEY_FILE=f.other_authority.client_key_file),
     "KESTRUN_MQTT_KEY_FILE names '.*', which holds a private key that does not belong to the certificate"),
    ("key with a passphrase", lambda f: f.secured.address_for("master"),
     lambda f: with_ca(f.secured, KESTRUN_MQTT_CERT_FILE=f.secured.client_cert_file,
                       KESTRUN_MQTT_KEY_FILE=f.bad_files["encrypted"]),
     "KESTRUN_MQTT_KEY_FILE names '{encrypted}', which holds a private key protected by a passphrase"),
]


class Fixtures:
    def __init__(self, **named):
        self.__dict__.update(named)


@pytest.mark.parametrize("address, variables, cause", [case[1:] for case in FAILURES],
                         ids=[case[0] for case in FAILURES])
def test_each_failure_names_its_cause_without_the_password_and_leaves_nothing_connected(
        secured, misnamed, common_name_only, other_authority, broker, bad_files, environment, address,
        variables, cause):
    fixtures = Fixtures(secured=secured, misnamed=misnamed, common_name_only=common_name_only,
                        other_authority=other_authority, plain=broker, bad_files=bad_files)
    environment(variables(fixtures))
    client = transport.create_default_client_shared(address(fixtures), unique("failing"))
    with pytest.raises(RuntimeError) as error:
        client.connect()
    text = str(error.value)
    expected = cause
    for name, path in bad_files.items():
        expected = expected.replace("{" + name + "}", path)
    assert re.search(expected, text), text
    assert text.startswith("cannot connect client "), text
    assert_no_password(text)
    assert_no_password(repr(error.value))
    assert not client.connected()
    with pytest.raises(RuntimeError, match="not connected"):
        client.publish("secured/nothing", "m", 0)


@pytest.mark.parametrize("broken, mended", [
    ({"KESTRUN_MQTT_USERNAME": "master", "KESTRUN_MQTT_PASSWORD": "wrong"},
     {"KESTRUN_MQTT_USERNAME": "master", "KESTRUN_MQTT_PASSWORD": PASSWORD}),
    ({"KESTRUN_MQTT_CA_FILE": "/nonexistent/ca.crt", "KESTRUN_MQTT_USERNAME": "master",
      "KESTRUN_MQTT_PASSWORD": PASSWORD}, {"KESTRUN_MQTT_USERNAME": "master", "KESTRUN_MQTT_PASSWORD": PASSWORD}),
    ({}, {"KESTRUN_MQTT_USERNAME": "master", "KESTRUN_MQTT_PASSWORD": PASSWORD}),
], ids=["wrong password", "missing CA file", "no CA file"])
def test_the_same_client_connects_once_the_cause_is_mended(secured, environment, broken, mended):
    client = transport.create_default_client_shared(secured.address, unique("mended"))
    environment(broken)
    with pytest.raises(RuntimeError, match="cannot connect"):
        client.connect()
    environment(with_ca(secured, **mended))
    received = []
    client.subscribe("secured/mended", lambda topic, payload: received.append(payload), 1)
    client.connect()
    try:
        client.publish("secured/mended", "once", 1)
        assert wait_for(lambda: received, TIMEOUT)
        assert received == ["once"]
    finally:
        client.disconnect()


# --- where an address is shown ----------------------------------------------------------------------------------


@pytest.mark.parametrize("address", ["mqtts://master:" + urllib.parse.quote(PASSWORD, safe="") + "@host:0",
                                     "udp://master:" + PASSWORD + "@host:1883",
                                     "master:" + PASSWORD + "@host"])
def test_a_bad_address_is_named_with_its_password_masked(address):
    with pytest.raises(ValueError, match=r"invalid broker address '.*master:\*\*\*@host") as error:
        transport.create_default_client_shared(address, "masked")
    assert_no_password(str(error.value))


ENCODED = "mqtts://master:" + urllib.parse.quote(PASSWORD, safe="") + "@host:8883"
RAW = "udp://master:" + PASSWORD + "@host:1883"  # refused later, but quoted first
CLIENT = "create_default_client_shared(): incompatible function arguments"
FLEET = "__init__(): incompatible constructor arguments"


# (case, call, what the error still names): calls that match no signature, where pybind11 quotes
# every argument.
WRONG_TYPES = [
    ("client id of another type", lambda: transport.create_default_client_shared(ENCODED, 5), CLIENT),
    ("unencoded password", lambda: transport.create_default_client_shared(RAW, None), CLIENT),
    ("by keyword", lambda: transport.create_default_client_shared(broker_address=ENCODED, client_id=5), CLIENT),
    ("client id missing", lambda: transport.create_default_client_shared(ENCODED), CLIENT),
    ("address as bytes", lambda: transport.create_default_client_shared(ENCODED.encode(), 5), CLIENT),
    ("address in a list", lambda: transport.create_default_client_shared([ENCODED], "id"), CLIENT),
    ("fleet: prefix of another type", lambda: rm.FleetConfiguration("fleet", ENCODED, 5), FLEET),
    ("fleet: interval of another type", lambda: rm.FleetConfiguration("fleet", RAW, "p", "30 s"), FLEET),
    ("fleet: by keyword", lambda: rm.FleetConfiguration(fleet_name=None, broker_uri=ENCODED, client_id_prefix="p"),
     FLEET),
]


@pytest.mark.parametrize("call, problem", [case[1:] for case in WRONG_TYPES], ids=[case[0] for case in WRONG_TYPES])
def test_an_argument_of_the_wrong_type_is_named_with_the_password_masked(call, problem):
    with pytest.raises(TypeError) as error:
        call()
    text = str(error.value)
    assert_no_password(text)
    assert_no_password(repr(error.value))
    assert text.startswith(problem), text
    assert "The following argument types are supported:" in text and ":***@host" in text, text


def test_an_argument_error_without_a_login_is_pybind11s_own():
    with pytest.raises(TypeError) as error:
        transport.create_default_client_shared("tcp://127.0.0.1:1883", 5)
    assert str(error.value).endswith("\nInvoked with: 'tcp://127.0.0.1:1883', 5")
    configuration = rm.FleetConfiguration("fleet", ENCODED, "prefix")  # the right types still construct
    assert configuration.broker_uri == ENCODED and configuration.update_interval == 30


def test_the_private_broker_shows_no_password(secured):
    shown = [repr(secured), str(secured), secured.address, repr(secured.client_environment())]
    for text in shown:
        assert_no_password(text)
    assert repr(secured) == f"Broker(mqtts://127.0.0.1:{secured.port}; TLS; users master, robot)"
    assert urllib.parse.unquote(secured.address_for("master").split("@")[0].split(":")[-1]) == PASSWORD
