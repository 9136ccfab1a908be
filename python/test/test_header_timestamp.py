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


def decoded_header(text):
    return __import__("kestrun._tessol", fromlist=["types"]).types.Header.from_json(
        {"headerId": 1, "timestamp": text, "version": "", "manufacturer": "", "serialNumber": ""})


# Texts whose time lies just below a millisecond boundary (or on one), after and before the
# epoch, and at both ends of the range.
@pytest.mark.parametrize("text", [
    "2024-03-01T08:15:30.9999996Z",
    "2024-03-01T08:15:30.9999999Z",
    "2024-03-01T08:15:30.9995Z",
    "2024-03-01T08:15:30.0000001Z",
    "2024-03-01T08:15:31.000Z",
    "1969-12-31T23:59:59.9999996Z",
    "1969-12-31T23:59:59.0009999Z",
    "1970-01-01T00:00:00.0009999Z",
    "2262-04-11T23:47:16.854775807Z",
    "2262-04-11T23:47:16.853999999Z",
    "1677-09-21T00:12:43.146Z",
    "2106-02-07T06:28:15.9999999Z",
])
def test_timestamp_read_and_written_back_keeps_its_millisecond(text):
    header = decoded_header(text)
    copy = decoded_header(text)
    copy.timestamp = header.timestamp
    assert copy == header
    assert copy.json()["timestamp"] == header.json()["timestamp"]


@pytest.mark.parametrize("seconds", [-9223372036.8545, -9223372036.855, 9223372036.855, 9223372036.8547759])
def test_timestamp_refuses_times_the_text_cannot_carry(types, seconds):
    header = types.Header()
    with pytest.raises(OverflowError):
        header.timestamp = seconds
    assert header.timestamp == 0.0


@pytest.mark.parametrize("seconds", [-9223372036.854, 9223372036.854])
def test_timestamp_accepts_the_ends_of_the_range(types, seconds):
    header = decoded_header("1970-01-01T00:00:00.000Z")
    header.timestamp = seconds
    assert decoded_header(header.json()["timestamp"]) == header


def test_times_floats_cannot_carry_to_the_millisecond_keep_their_text():
    # Before 1697 floats lie more than a microsecond apart: a time exactly on a millisecond there
    # has no float of its own, and reading it back keeps the millisecond its text shows.
    header = decoded_header("1689-04-29T12:06:19.103Z")
    copy = decoded_header("1970-01-01T00:00:00.000Z")
    copy.timestamp = header.timestamp
    assert copy.json()["timestamp"] == "1689-04-29T12:06:19.103Z"
