"""A private MQTT broker for tests and examples: Debian's mosquitto on 127.0.0.1, on a free port, with a
configuration of its own in a temporary folder.

    with Broker() as broker:
        client = transport.create_default_client_shared(broker.address, "probe")

The broker is started when the object is made and accepts connections once the constructor returns.
`restart()` brings it back on the same port (clients reconnect to the same address); `stop()` ends it.

A secured broker, as a plant would run one, for testing a fleet the same way:

    with Broker(tls=True, users={"master": "s3cret"}, require_certificate=False) as broker:
        os.environ.update(broker.client_environment("master"))
        client = transport.create_default_client_shared(broker.address, "master")

`tls=True` gives a TLS listener with a certificate authority and a server certificate for localhost and
127.0.0.1 made for this broker (`ca_file`), and a client certificate signed by it (`client_cert_file`,
`client_key_file`); `users` (name to password) a password file and no anonymous access;
`require_certificate=True` refuses clients without a certificate of that authority; `server_names` are the
host names and IP addresses the server certificate is for. No password is
shown by the broker's `repr`, its `address` or its errors.
"""

import base64
import hashlib
import os
import pwd
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

MOSQUITTO = "/usr/sbin/mosquitto"
OPENSSL = "/usr/bin/openssl"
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


def answers_mqtt(port, tls_context=None, refused_counts=False):
    """Whether an MQTT broker answers on `port` (a mere TCP listener, such as another program that
    took the port, does not). `tls_context` speaks TLS first; with `refused_counts` a CONNACK that
    refuses the anonymous probe counts as an answer too (a broker that wants a login)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as plain:
            probe = tls_context.wrap_socket(plain, server_hostname="127.0.0.1") if tls_context else plain
            probe.sendall(PROBE_CONNECT)
            answer = b""
            while len(answer) < len(CONNACK_ACCEPTED):
                chunk = probe.recv(len(CONNACK_ACCEPTED) - len(answer))
                if not chunk:
                    return False
                answer += chunk
            probe.sendall(PROBE_DISCONNECT)
            if refused_counts:
                return answer[:3] == CONNACK_ACCEPTED[:3]
            return answer == CONNACK_ACCEPTED
    except OSError:
        return False


def password_line(user, password):
    """A line of mosquitto's password file: PBKDF2-SHA512 as `mosquitto_passwd` writes it (written
    here so that no password appears on a command line)."""
    salt = os.urandom(12)
    iterations = 101
    digest = hashlib.pbkdf2_hmac("sha512", password.encode(), salt, iterations)
    return f"{user}:$7${iterations}${base64.b64encode(salt).decode()}${base64.b64encode(digest).decode()}\n"


def make_certificates(folder, server_names, server_common_name="kestrun test server"):
    """A certificate authority, a server certificate for `server_names` (host names and IP addresses,
    its subjectAltName; none when empty) with `server_common_name` as its Common Name, and a client
    certificate, all signed by it, as PEM files in `folder`; returns their paths."""
    def path(name):
        return os.path.join(folder, name)

    def openssl(*arguments):
        result = subprocess.run([OPENSSL, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise BrokerError(f"openssl {arguments[0]} failed: {result.stderr}")

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *key, "-keyout", path("ca.key"), "-out", path("ca.crt"), "-days", "2",
            "-subj", "/CN=kestrun test authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    alternative_names = ",".join(
        ("IP:" if name.replace(".", "").isdigit() else "DNS:") + name for name in server_names)
    for role, names, usage, common_name in (
            ("server", alternative_names, "serverAuth", server_common_name),
            ("client", "DNS:kestrun-test-client", "clientAuth", "kestrun test client")):
        with open(path(f"{role}.ext"), "w", encoding="utf-8") as extensions:
            if names:
                extensions.write(f"subjectAltName={names}\n")
            extensions.write(f"extendedKeyUsage={usage}\n")
        openssl("req", "-new", *key, "-keyout", path(f"{role}.key"), "-out", path(f"{role}.csr"),
                "-subj", f"/CN={common_name}")
        openssl("x509", "-req", "-in", path(f"{role}.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
                "-CAcreateserial", "-out", path(f"{role}.crt"), "-days", "2",
                "-extfile", path(f"{role}.ext"))
    return path("ca.crt"), path("server.crt"), path("server.key"), path("client.crt"), path("client.key")


class Broker:
    def __init__(self, tls=False, users=None, require_certificate=False,
                 server_names=("localhost", "127.0.0.1"), server_common_name="kestrun test server"):
        if require_certificate and not tls:
            raise ValueError("require_certificate needs tls=True")
        self.tls = tls
        self.require_certificate = require_certificate
        self._users = dict(users or {})
        self._process = None
        self._log = None
        # mosquitto drops to its own user after reading the configuration as root; the folder stays
        # private to the test user.
        self._folder = tempfile.mkdtemp(prefix="kestrun-broker-")
        self._config = os.path.join(self._folder, "mosquitto.conf")
        self._log_path = os.path.join(self._folder, "mosquitto.log")
        self.port = None
        self.ca_file = self.client_cert_file = self.client_key_file = None
        self._server_files = None
        try:
            if tls:
                (self.ca_file, server_cert, server_key, self.client_cert_file,
                 self.client_key_file) = make_certificates(self._folder, server_names, server_common_name)
                self._server_files = (server_cert, server_key)
            if self._users:
                with open(os.path.join(self._folder, "passwords"), "w", encoding="utf-8") as passwords:
                    passwords.writelines(password_line(user, password) for user, password in self._users.items())
            self._hand_folder_to_mosquitto()
            self._start_on_a_free_port()
        except BaseException:
            self.stop()
            raise

    @property
    def address(self):
        """Where clients connect, without a login: "tcp://127.0.0.1:<port>" or "mqtts://127.0.0.1:<port>"."""
        return f"{'mqtts' if self.tls else 'tcp'}://127.0.0.1:{self.port}"

    def address_for(self, user):
        """The address with `user`'s login in it ("mqtts://user:password@127.0.0.1:<port>",
        percent-encoded). It holds the password: pass it on, never print it."""
        login = urllib.parse.quote(user, safe="") + ":" + urllib.parse.quote(self._users[user], safe="")
        scheme, rest = self.address.split("://")
        return f"{scheme}://{login}@{rest}"

    def client_environment(self, user=None, certificate=None):
        """The KESTRUN_MQTT_* variables for a client of this broker: the authority to trust, the
        client certificate (by default when the broker requires one) and `user`'s login."""
        environment = {}
        if self.tls:
            environment["KESTRUN_MQTT_CA_FILE"] = self.ca_file
            if certificate or (certificate is None and self.require_certificate):
                environment["KESTRUN_MQTT_CERT_FILE"] = self.client_cert_file
                environment["KESTRUN_MQTT_KEY_FILE"] = self.client_key_file
        if user is not None:
            environment["KESTRUN_MQTT_USERNAME"] = user
            environment["KESTRUN_MQTT_PASSWORD"] = self._users[user]
        return environment

    def __repr__(self):
        details = []
        if self.tls:
            details.append("TLS with client certificates" if self.require_certificate else "TLS")
        if self._users:
            details.append("users " + ", ".join(sorted(self._users)))
        return f"Broker({self.address if self.port else 'not started'}{''.join('; ' + d for d in details)})"

    def restart(self):
        """Stops the broker and starts it again on the same port; retained messages are lost."""
        self._terminate()
        if not self._start(self.port):
            raise BrokerError(f"mosquitto did not come back on port {self.port}: {self.log()}")

    def kill(self):
        """Ends the broker at once (SIGKILL), as a crash would: it sends no wills. `restart()` brings it
        back."""
        process, self._process = self._process, None
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        if self._log is not None:
            self._log.close()
            self._log = None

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
                         f"allow_anonymous {'false' if self._users else 'true'}\n"
                         "persistence false\n"
                         "set_tcp_nodelay true\n"
                         "log_dest stdout\n")
            config.write(self._security_config())
        self._log = open(self._log_path, "w", encoding="utf-8")
        self._process = subprocess.Popen([MOSQUITTO, "-c", self._config], stdin=subprocess.DEVNULL,
                                         stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                self._terminate()
                return False
            if self._answers(port):
                return True
            time.sleep(0.01)
        self._terminate()
        raise BrokerError(f"mosquitto did not accept connections on port {port} within "
                          f"{START_TIMEOUT} s: {self.log()}")

    def _hand_folder_to_mosquitto(self):
        # As root, mosquitto reads its password and certificate files only after it has dropped to
        # its own user: the folder, still private, becomes that user's.
        if os.geteuid() != 0 or not (self.tls or self._users):
            return
        try:
            account = pwd.getpwnam("mosquitto")
        except KeyError:
            return
        for name in [self._folder] + [os.path.join(self._folder, f) for f in os.listdir(self._folder)]:
            os.chown(name, account.pw_uid, account.pw_gid)

    def _security_config(self):
        lines = []
        if self._users:
            lines.append(f"password_file {os.path.join(self._folder, 'passwords')}")
        if self.tls:
            server_cert, server_key = self._server_files
            lines += [f"cafile {self.ca_file}", f"certfile {server_cert}", f"keyfile {server_key}",
                      f"require_certificate {'true' if self.require_certificate else 'false'}"]
        return "".join(line + "\n" for line in lines)

    def _answers(self, port):
        if not self.tls and not self._users:
            return answers_mqtt(port)
        context = None
        if self.tls:
            context = ssl.create_default_context(cafile=self.ca_file)
            context.check_hostname = False  # the probe asks only whether the broker answers
            context.load_cert_chain(self.client_cert_file, self.client_key_file)
        return answers_mqtt(port, context, refused_counts=bool(self._users))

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
