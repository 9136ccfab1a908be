"""The private broker that the MQTT tests start for themselves."""

import socket

import kestrun_testing.broker as broker_module
from kestrun_testing.broker import Broker, answers_mqtt


def test_broker_answers_restarts_on_its_port_and_stops():
    with Broker() as broker:
        assert broker.address == f"tcp://127.0.0.1:{broker.port}"
        assert answers_mqtt(broker.port)
        port = broker.port
        broker.restart()
        assert broker.port == port and answers_mqtt(port)
    assert not answers_mqtt(port)


def test_a_port_taken_by_another_program_is_skipped(monkeypatch):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        taken_port = taken.getsockname()[1]
        offered = [taken_port]
        real_free_port = broker_module.free_port
        monkeypatch.setattr(broker_module, "free_port", lambda: offered.pop() if offered else real_free_port())
        with Broker() as broker:
            assert broker.port != taken_port
            assert answers_mqtt(broker.port)
            assert not answers_mqtt(taken_port)
