"""Waiting on a condition instead of sleeping a fixed time."""

import time

# Seconds any awaited condition gets: sanitized builds on a loaded two-core machine are several
# times slower than a normal build, so a condition that does come true is not given up on early.
TIMEOUT = 20.0


def wait_for(predicate, timeout=TIMEOUT, interval=0.005):
    """Calls `predicate` until it returns a true value or `timeout` seconds pass; returns its last result."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)
