"""The camera's controls as the camera library's catalogue defines them.

Names, kinds, units, ranges, defaults and menus are read from the library
(``KQGetControl``), and values are judged by it (``KQParseControl``), so that
Python accepts and refuses exactly what the kit's tools do, with the same
words."""
import collections
import ctypes
import numbers

from . import _native

_KINDS = {_native.KQ_CTL_INTEGER: "integer", _native.KQ_CTL_MENU: "menu",
          _native.KQ_CTL_BUTTON: "button"}


class Control(collections.namedtuple(
        "Control", "name kind unit min max default menu call description")):
    """One control: ``kind`` is 'integer', 'menu' (values ``min``..``max``,
    named by ``menu``) or 'button' (an action without a value); ``unit`` is
    '' where a value has none; ``call`` is the library call that sets it."""

    __slots__ = ()

    def name_of(self, value):
        """The menu name of a value of a menu control, else the value."""
        if self.menu and self.min <= value <= self.max:
            return self.menu[value - self.min]
        return value


def _text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else ""


def _read(record):
    menu = None
    if record.kind == _native.KQ_CTL_MENU and record.menu:
        menu = tuple(_text(record.menu[i]) for i in range(record.max - record.min + 1))
    return Control(_text(record.name), _KINDS.get(record.kind, record.kind), _text(record.unit),
                   record.min, record.max, getattr(record, "def"), menu, _text(record.call),
                   _text(record.description))


_catalogue = None


def catalogue():
    """Every control of the library, by name, in the library's order."""
    global _catalogue
    if _catalogue is None:
        lib = _native.cam()
        controls, index = collections.OrderedDict(), 0
        while True:
            record = lib.KQGetControl(index)
            if not record:
                break
            control = _read(record.contents)
            controls[control.name] = control
            index += 1
        _catalogue = controls
    return _catalogue


def parse(name, value):
    """The number the library sends for a control's value: an int, or text
    as the tools take it (a menu name; for exposure a time such as '1.5ms').
    ValueError with the library's text for an unknown control or a value it
    refuses (outside the range, not on the menu); TypeError for a value that
    is neither."""
    if isinstance(value, str):
        text = value
    elif isinstance(value, numbers.Integral) and not isinstance(value, bool):
        text = str(int(value))
    else:
        raise TypeError("%s takes an int or text, not %s" % (name, type(value).__name__))
    number = ctypes.c_int()
    if _native.cam().KQParseControl(name.encode(), text.encode(), ctypes.byref(number)) < 0:
        raise ValueError(_native.last_error())
    return number.value
