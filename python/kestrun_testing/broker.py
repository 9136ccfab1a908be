"""A private MQTT broker for tests and examples: Debian's mosquitto on 127.0.0.1, on a free port, with a
configuration of its own in a temporary folder.

    with Broker() as broker:
        client = transport.create_default_client_shared(broker.address, "probe")

The broker is started when the object is made and accepts connections once the constructor returns.
`restart()` brings it back on the same port (clients reconnect to the same address); `stop()` ends it.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

MOSQUITTO = "/usr/sbin/mosquitto"
START_TIMEOUT = 5.0  # seconds until the broker must answer an MQTT connection
STOP_TIMEOUT = 5.0  # seconds a terminated broker gets before it is killed
PORT_ATTEMPTS = 5  # another program may take the free port between choosing it and binding it


class BrokerError(RuntimeError):
    pass


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# An MQTT 3.1.1 CONNECT with an empty client id and a clean session, the broker's CONNACK accepting
# it, and a DISCONNECT.
PROBE_CONNECT = bytes([0x10, 12, 0, 4]) + b"MQTT" + bytes([4, 0x02, 0, 10, 0, 0])
CONNACK_ACCEPTED = bytes([0x20, 2, 0, 0])
PROBE_DISCONNECT = bytes([0xE0, 0])


def answers_mqtt(port):
    """Whether an MQTT broker answers on `port` (a mere TCP listener, such as another program that
    took the port, does not)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as probe:
            probe.sendall(PROBE_CONNECT)
            answer = b""
            while len(answer) < len(CONNACK_ACCEPTED):
                chunk = probe.recv(len(CONNACK_ACCEPTED) - len(answer))
                if not chunk:
                    return False
                answer += chunk
            probe.sendall(PROBE_DISCONNECT)
            return answer == CONNACK_ACCEPTED
    except OSError:
        return False


class Broker:
    def __init__(self):
        self._process = None
        self._log = None
        # mosquitto drops to its own user after reading the configuration as root; the folder stays
        # private to the test user.
        self._folder = tempfile.mkdtemp(prefix="kestrun-broker-")
        self._config = os.path.join(self._folder, "mosquitto.conf")
        self._log_path = os.path.join(self._folder, "mosquitto.log")
        self.port = None
        try:
            self._start_on_a_free_port()
        except BaseException:
            self.stop()
            raise

    @property
    def address(self):
        return f"tcp://127.0.0.1:{self.port}"

    def restart(self):
        """Stops the broker and starts it again on the same port; retained messages are lost."""
        self._terminate()
        if not self._start(self.port):
            raise BrokerError(f"mosquitto did not come back on port {self.port}: {self.log()}")

    def stop(self):
        """Ends the broker and removes its folder; calling it again does nothing."""
        self._terminate()
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def running(self):
        return self._process is not None and self._process.poll() is None

    def log(self):
        """What mosquitto has written so far (for failure messages)."""
        try:
            with open(self._log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def __del__(self):
        self.stop()

    def _start_on_a_free_port(self):
        for _ in range(PORT_ATTEMPTS):
            port = free_port()
            if self._start(port):
                self.port = port
                return
            if "Address already in use" not in self.log():
                raise BrokerError(f"mosquitto did not start: {self.log()}")
        raise BrokerError(f"mosquitto found no free port in {PORT_ATTEMPTS} attempts: {self.log()}")

    def _start(self, port):
        """Starts mosquitto on `port`; True once it accepts connections, False if it exited."""
        with open(self._config, "w", encoding="utf-8") as config:
            config.write(f"listener {port} 127.0.0.1\n"
                         "allow_anonymous true\n"
                         "persistence false\n"
                         "set_tcp_nodelay true\n"
                         "log_dest stdout\n")
        self._log = open(self._log_path, "w", encoding="utf-8")
        self._process = subprocess.Popen([MOSQUITTO, "-c", self._config], stdin=subprocess.DEVNULL,
                                         stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                self._terminate()
                return False
            if answers_mqtt(port):
                return True
            time.sleep(0.01)
        self._terminate()
        raise BrokerError(f"mosquitto did not accept connections on port {port} within "
                          f"{START_TIMEOUT} s: {self.log()}")

    def _terminate(self):
        process, self._process = self._process, None
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self._log is not None:
            self._log.close()
            self._log = None
