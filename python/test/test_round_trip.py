import pytest

from samples import HEADER, SAMPLES
from test_module import CLASSES

MESSAGES = ["Connection", "InstantActions", "Order", "Visualization", "Factsheet", "State"]


def test_every_class_has_a_sample():
    assert sorted(SAMPLES) == sorted(CLASSES)


@pytest.mark.parametrize("name", CLASSES)
def test_fully_populated_instance_round_trips(types, name):
    cls = getattr(types, name)
    original = cls.from_json(SAMPLES[name])
    encoded = original.json()
    assert encoded == SAMPLES[name]
    decoded = cls.from_json(encoded)
    assert decoded == original and not decoded != original
    assert decoded != cls()


@pytest.mark.parametrize("name", MESSAGES)
def test_messages_keep_header_keys_at_the_top_level(types, name):
    encoded = getattr(types, name).from_json(SAMPLES[name]).json()
    assert "header" not in encoded
    assert {key: encoded[key] for key in HEADER} == HEADER
    assert getattr(types, name).from_json(SAMPLES[name]).header.header_id == 42
