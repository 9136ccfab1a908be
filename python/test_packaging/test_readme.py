# The README's Python examples, taken from README.md itself and run as written against the build
# under test, with a private broker named by KESTRUN_BROKER where they need one: the robot drives
# the master's order, the logging client sees the robot's messages.
import os
import subprocess
import sys

import pytest

from conftest import PYTHON, SOURCE_TREE, clean_environment, run
from readme import example, examples

ROBOT = "Python example: a robot behind the migration layer"
MASTER = "Python example: a master control"
LOGGING_CLIENT = "Python example: an MQTT client written in Python"
MESSAGES = "Python example: messages as objects"


@pytest.fixture(scope="module")
def environment(build_dir):
    return clean_environment(PYTHONPATH=str(build_dir / "python"))


@pytest.fixture(scope="module")
def broker(environment):
    sys.path.insert(0, environment["PYTHONPATH"])
    from kestrun_testing.broker import Broker
    with Broker() as broker:
        yield broker


def python(code, environment, **extra):
    return [PYTHON, "-c", code], dict(environment, **extra)


def test_every_python_example_is_run_here():
    runs = {ROBOT, MASTER, LOGGING_CLIENT, MESSAGES}
    with_python = {title for title, blocks in examples().items() if any(lang == "python" for lang, _ in blocks)}
    assert with_python == runs


def test_the_messages_example(environment, tmp_path):
    command, env = python(example(MESSAGES, "python"), environment)
    run(command, env=env, cwd=tmp_path, timeout=60)


def test_the_smoke_test_imports_the_native_module(build_dir, tmp_path):
    # The README's smoke test, pointed at the build under test (build/ in the README).
    command = 'PYTHONPATH=build/python /usr/bin/python3 -c "import kestrun._tessol"'
    assert f"`{command}`" in (SOURCE_TREE / "README.md").read_text()
    run(["sh", "-c", command.replace("build/python", f"{build_dir}/python")], cwd=tmp_path, env=clean_environment())


def test_the_robot_drives_the_order_of_the_master(environment, broker, tmp_path):
    env = dict(environment, KESTRUN_BROKER=broker.address)
    robot = subprocess.Popen([PYTHON, "-c", example(ROBOT, "python")], env=env, cwd=tmp_path,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        logging_client = run([PYTHON, "-c", example(LOGGING_CLIENT, "python")], env=env, cwd=tmp_path,
                             timeout=120)
        master = run([PYTHON, "-c", example(MASTER, "python")], env=env, cwd=tmp_path, timeout=180)
        robot_output, _ = robot.communicate(timeout=180)
    finally:
        if robot.poll() is None:
            robot.kill()
            robot.communicate()
    assert robot.returncode == 0, robot_output
    assert "<- uagv/v2/acme/agv-7/" in logging_client and "nothing from" not in logging_client
    assert "acme/agv-7 reached dock" in master and "order-1: complete" in master.splitlines()
    assert "drive to dock at (4.0, 3.0) on hall-1" in robot_output


def test_the_two_departures_are_as_the_readme_states(build_dir):
    sys.path.insert(0, str(build_dir / "python"))
    from kestrun._tessol import types
    header = {"headerId": 1, "timestamp": "2024-03-01T08:15:30.250Z", "version": "2.0.0",
              "manufacturer": "acme", "serialNumber": "agv-7"}
    number = {"actionType": "pick", "actionId": "a", "blockingType": "HARD",
              "actionParameters": [{"key": "height", "value": 1.5}]}
    with pytest.raises(RuntimeError, match="type must be string"):
        types.InstantActions.from_json(dict(header, actions=[number]))
    position = {"x": 1.0, "y": 2.0, "mapId": "hall-1", "allowedDeviationXy": 0.5}
    node = {"nodeId": "n", "sequenceId": 0, "released": True, "actions": [], "nodePosition": position}
    order = types.Order.from_json(dict(header, orderId="o", orderUpdateId=0, nodes=[node], edges=[]))
    assert "allowedDeviationXy" not in order.json()["nodes"][0]["nodePosition"]
    order.nodes[0].node_position.allowed_deviation_x_y = 0.5
    assert order.json()["nodes"][0]["nodePosition"]["allowedDeviationXY"] == 0.5
