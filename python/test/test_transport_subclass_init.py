# A Python client must run the base __init__, which makes its native object; a subclass that does
# not is refused with a TypeError that names the subclass, the class whose __init__ is at fault.
import pytest

from kestrun._tessol import transport

Base = transport.MqttClientInterface


class SkipsSuper(Base):
    def __init__(self):  # no super().__init__()
        self.name = "skips"


class SkipsDirectCall(Base):
    def __init__(self, address):  # no Base.__init__(self)
        self.address = address


class CallsSuper(Base):
    def __init__(self):
        super().__init__()


class CallsBaseDirectly(Base):
    def __init__(self):
        Base.__init__(self)


class ChildSkipsParent(CallsSuper):
    def __init__(self):
        pass


class NoInitOfItsOwn(Base):
    def connect(self):
        pass


@pytest.mark.parametrize("cls, args", [(SkipsSuper, ()), (SkipsDirectCall, ("tcp://127.0.0.1:1883",)),
                                       (ChildSkipsParent, ())], ids=lambda v: getattr(v, "__name__", ""))
def test_a_subclass_that_skips_the_base_init_is_named(cls, args):
    with pytest.raises(TypeError) as caught:
        cls(*args)
    assert str(caught.value) == f"{cls.__name__}.__init__() must be called when overriding __init__"


@pytest.mark.parametrize("cls", [CallsSuper, CallsBaseDirectly, NoInitOfItsOwn, Base])
def test_a_client_that_runs_the_base_init_is_made(cls):
    client = cls()
    assert isinstance(client, Base)
    client.set_connected_callback(None)  # the native object exists: the default discards the handler


def test_the_default_client_keeps_its_type():
    assert type(transport.create_default_client_shared("tcp://127.0.0.1:1", "init-check")) is Base
