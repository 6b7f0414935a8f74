"""The walk of the control catalogue that zwctl and zwcamsrc take too: each
control at its smallest, largest and default value and one past the largest
(or the press of an action), set by name with the text as typed. The rows
come from the C++ tests' table through control_cases_dump, so that the three
front ends are held to one table."""
import collections
import os
import subprocess

import pytest

import zwcam

Row = collections.namedtuple("Row", "control what text accepted sent refusal")


def _rows():
    program = os.path.join(os.environ.get("ZW_BIN_DIR", ""), "control_cases_dump")
    if not os.access(program, os.X_OK):
        pytest.skip("no %s (built with the C++ tests of this machine's build)" % program,
                    allow_module_level=True)
    out = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        control, what, text, accepted, sent, refusal = line.split("\t")
        rows.append(Row(control, what, text, accepted == "1", sent, refusal))
    return rows


ROWS = _rows()


@pytest.mark.parametrize("row", ROWS, ids=["%s-%s" % (r.control, r.what) for r in ROWS])
def test_set_by_name_walks_the_catalogue(sim, row):
    with zwcam.Camera(0) as cam:
        sim.journal()
        if row.accepted:
            cam.set(row.control, row.text)
            assert sim.journal() == [row.sent + " -> 0"], \
                "%s=%r (%s) sent other requests" % (row.control, row.text, row.what)
        else:
            with pytest.raises(ValueError) as refused:
                cam.set(row.control, row.text)
            assert str(refused.value) == "Error: " + row.refusal
            assert sim.journal() == [], \
                "%s=%r was refused but reached the camera" % (row.control, row.text)
