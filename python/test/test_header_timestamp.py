import math

import pytest


# written value -> nanoseconds seen through the JSON text (milliseconds) and the value read back
@pytest.mark.parametrize("written, read_back", [
    (1.5, 1.5),
    (-1.5, -1.5),
    (1e-10, 0.0),
    (-1e-10, 0.0),
    (True, 1.0),
    (2, 2.0),
    (1700000000.123, 1700000000.123),
    (1709280930.25, 1709280930.25),
    (-0.001, -0.001),
    (-0.0005, -0.0005),
    (-86399.999, -86399.999),
])
def test_timestamp_reads_back(types, written, read_back):
    header = types.Header()
    header.timestamp = written
    assert header.timestamp == read_back


def test_timestamp_keeps_the_millisecond(types):
    header = types.Header()
    header.timestamp = 1709280930.25
    assert header.json()["timestamp"] == "2024-03-01T08:15:30.250Z"
    copy = types.Header()
    copy.timestamp = header.timestamp
    assert copy == header
    decoded = types.Header.from_json({"headerId": 1, "timestamp": "2024-03-01T08:15:30.249Z",
                                      "version": "2.0.0", "manufacturer": "m", "serialNumber": "s"})
    again = types.Header.from_json(decoded.json())
    again.timestamp = decoded.timestamp
    assert again.json()["timestamp"] == "2024-03-01T08:15:30.249Z"


@pytest.mark.parametrize("value, error", [
    (math.nan, ValueError),
    (math.inf, OverflowError),
    (-math.inf, OverflowError),
    (1e10, OverflowError),
    (-1e10, OverflowError),
    ("1.5", TypeError),
    (None, TypeError),
    (2**1100, TypeError),
])
def test_timestamp_refusals_keep_the_old_value(types, value, error):
    header = types.Header()
    header.timestamp = 12.5
    with pytest.raises(error):
        header.timestamp = value
    assert header.timestamp == 12.5


def test_header_equality_at_millisecond_resolution(types):
    def header(seconds):
        h = types.Header()
        h.timestamp = seconds
        return h
    assert header(1.0001) == header(1.0009)
    assert header(0.9999) != header(1.0)
    assert header(-0.0005) == header(0.0005)


def test_times_before_the_epoch_read_as_the_nearest_seconds(types):
    header = types.Header.from_json({"headerId": 0, "timestamp": "1969-12-31T23:59:59.999Z", "version": "",
                                     "manufacturer": "", "serialNumber": ""})
    assert header.timestamp == -0.001
