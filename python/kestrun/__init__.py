"""kestrun: VDA 5050 fleet control and LIF layouts for automated guided vehicles."""
import importlib
import sys

from ._version import __version__, built_for_python

try:
    _tessol = importlib.import_module(f"{__name__}._tessol")
except ModuleNotFoundError as error:
    if error.name != f"{__name__}._tessol":
        raise
    # Only the interpreter version the module was built for finds it (its file name carries that
    # version); any other would otherwise see a bare ModuleNotFoundError.
    running = sys.version_info[:2]
    if running != built_for_python:
        raise ImportError(
            f"kestrun's extension module _tessol is built for Python {built_for_python[0]}.{built_for_python[1]}, "
            f"not for this Python {running[0]}.{running[1]} ({sys.executable})",
            name=error.name, path=__path__[0]) from error
    raise ImportError(f"kestrun's extension module _tessol is missing from {__path__[0]}: "
                      "build it first (make build)", name=error.name, path=__path__[0]) from error
