"""The package's ctypes records and constants, and the catalogue it reads,
against what the C compiler makes of the kit's public headers: a small C
program, compiled at test time with the system's compiler against the
build's include folder and library, prints them."""
import os
import shutil
import subprocess

import pytest

import zwcam
from zwcam import _native

_CONSTANTS = sorted(n for n in dir(_native) if n.startswith(("KQ_", "NG_VFMT_")))


def _probe_source():
    lines = ['#include <stdio.h>', '#include <stddef.h>', '#include "grab-ng.h"',
             '#include "kqux_def.h"', 'int main(void)', '{']
    for cname, record in _native.RECORDS.items():
        lines.append('printf("%s %%zu\\n", sizeof(%s));' % (cname, cname))
        for field in (f[0] for f in record._fields_):
            lines.append('printf("%s.%s %%zu %%zu\\n", offsetof(%s, %s), sizeof(((%s *)0)->%s));'
                         % (cname, field, cname, field, cname, field))
    for name in _CONSTANTS:
        lines.append('printf("%s %%lld\\n", (long long)%s);' % (name, name))
    # the catalogue as C reads it
    lines += ['const kq_control *c;',
              'for (int i = 0; (c = KQGetControl(i)) != NULL; i++) {',
              '    printf("control %s %d %s %d %d %d", c->name, c->kind, c->unit, c->min, c->max,'
              ' c->def);',
              '    for (int m = 0; c->menu != NULL && c->menu[m] != NULL; m++)',
              '        printf(" %s", c->menu[m]);',
              '    printf("\\n");',
              '}', 'return 0;', '}']
    return "\n".join(lines) + "\n"


def _python_view():
    import ctypes
    lines = []
    for cname, record in _native.RECORDS.items():
        lines.append("%s %d" % (cname, ctypes.sizeof(record)))
        for name in (f[0] for f in record._fields_):
            field = getattr(record, name)
            lines.append("%s.%s %d %d" % (cname, name, field.offset, field.size))
    lines += ["%s %d" % (name, getattr(_native, name)) for name in _CONSTANTS]
    kinds = {"integer": _native.KQ_CTL_INTEGER, "menu": _native.KQ_CTL_MENU,
             "button": _native.KQ_CTL_BUTTON}
    for c in zwcam.controls.catalogue().values():
        lines.append(" ".join(["control", c.name, str(kinds[c.kind]), c.unit, str(c.min),
                               str(c.max), str(c.default)] + list(c.menu or ())))
    return lines


def test_records_constants_and_catalogue_match_the_c_headers(tmp_path):
    compiler = shutil.which("cc")
    include = os.environ.get("ZW_INCLUDE_DIR")
    if compiler is None or not include:
        pytest.skip("needs the system's cc and ZW_INCLUDE_DIR (the build's include folder)")
    libdir = os.environ.get("ZWCAM_LIBDIR") or _native._BUILT_LIBDIR
    (tmp_path / "probe.c").write_text(_probe_source())
    build = subprocess.run([compiler, "-std=c11", "-Werror", "-I", include, "probe.c",
                            os.path.join(libdir, "libzwcam.so.1"), "-o", "probe"],
                           cwd=tmp_path, capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(tmp_path / "probe")], capture_output=True, text=True,
                         env=dict(os.environ, LD_LIBRARY_PATH=libdir), check=True)
    c_lines = run.stdout.splitlines()
    assert any(line.startswith("control trigger ") for line in c_lines)
    # line by line, so that a difference names the field
    assert _python_view() == c_lines


def test_pixel_format_names_are_the_librarys():
    lib = _native.cam()
    assert {name: lib.KQFormatId(name.encode()) for name in zwcam.PIXEL_FORMATS} == \
        zwcam.PIXEL_FORMATS
