"""The demo's view of the wire: a default MQTT client subscribed to every VDA 5050 topic, which
checks each message against the published schemas and counts the messages by topic."""
import collections
import json
import queue
import threading

from kestrun._tessol import transport
from kestrun_testing.vda5050_schemas import schema_errors

# The last topic level names the message; the factsheet's published schema has its own file name.
SCHEMA_FILES = {
    "order": "order.schema",
    "instantActions": "instantActions.schema",
    "state": "state.schema",
    "visualization": "visualization.schema",
    "connection": "connection.schema",
    "factsheet": "factsheet.json",
}


class Sniffer:
    """Subscribes to `uagv/#`. Messages are only queued on the client's thread; a checker thread
    of its own validates them, so that a slow check never holds up the client."""

    def __init__(self, broker_address, schema_dir):
        self.schema_dir = schema_dir
        self.client = transport.create_default_client_shared(broker_address, "fleet-demo-sniffer")
        self._inbox = queue.Queue()
        self._checker = threading.Thread(target=self._check_all, name="schema-checker", daemon=True)
        self._seen = threading.Condition()
        self._received = []  # (topic, decoded document or None), in arrival order
        self.counts = collections.Counter()  # topic -> messages
        self.failures = collections.Counter()  # topic -> messages that failed their check
        self.findings = []  # (topic, path, message) of every failed check

    def start(self):
        self.client.connect()
        self.client.subscribe("uagv/#", self._on_message, 1)
        self._checker.start()

    def publish(self, topic, document, retain=False):
        self.client.publish(topic, json.dumps(document), 1, retain)

    def stop(self):
        """Disconnects, then waits until every message received has been checked."""
        self.client.disconnect()
        self._inbox.put(None)
        self._checker.join()

    # --- what the scenario waits for -------------------------------------------------------

    def wait_for(self, predicate, timeout):
        """Waits until `predicate(messages)` holds for the list of (topic, document) received so
        far; returns whether it did within `timeout` seconds."""
        with self._seen:
            return self._seen.wait_for(lambda: predicate(self._received), timeout)

    def messages(self, suffix):
        """The documents received on topics ending in `suffix`, in arrival order."""
        with self._seen:
            return [document for topic, document in self._received if topic.endswith(suffix)]

    # --- threads ------------------------------------------------------------------------------

    def _on_message(self, topic, payload):
        self._inbox.put((topic, payload))

    def _check_all(self):
        while (item := self._inbox.get()) is not None:
            topic, payload = item
            document = self._check(topic, payload)
            with self._seen:
                self._received.append((topic, document))
                self._seen.notify_all()

    def _check(self, topic, payload):
        self.counts[topic] += 1
        kind = topic.rsplit("/", 1)[-1]
        try:
            document = json.loads(payload)
        except ValueError as error:
            self._fail(topic, "/", f"not JSON: {error}")
            return None
        schema_file = SCHEMA_FILES.get(kind)
        if schema_file is None:
            self._fail(topic, "/", f"no published schema for a '{kind}' topic")
            return document
        found, _ = schema_errors(self.schema_dir, schema_file, document)
        if found:
            self.failures[topic] += 1
            self.findings.extend((topic, path, message) for path, message in found)
        return document

    def _fail(self, topic, path, message):
        self.failures[topic] += 1
        self.findings.append((topic, path, message))
