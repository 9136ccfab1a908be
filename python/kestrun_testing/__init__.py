"""Helpers shared by kestrun's tests and examples: a private MQTT broker and the published schemas."""
