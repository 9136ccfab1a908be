"""Waiting on a condition instead of sleeping a fixed time."""

import time


def wait_for(predicate, timeout=20.0, interval=0.005):
    """Calls `predicate` until it returns a true value or `timeout` seconds pass; returns its last result."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)
