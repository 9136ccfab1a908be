import os
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture(scope="session")
def types():
    from kestrun._tessol import types as module
    return module


def run_python(code):
    """Runs code in a fresh interpreter with the test environment (sanitizer runtime included),
    so that a crash fails one test instead of the whole run."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)


@pytest.fixture
def child():
    def run(code):
        result = run_python(code)
        assert result.returncode == 0, result.stdout + result.stderr
        return result.stdout
    return run


@pytest.fixture(scope="session")
def broker():
    """A private mosquitto on 127.0.0.1 for the whole session; tests use their own topics."""
    from kestrun_testing.broker import Broker
    with Broker() as started:
        yield started
