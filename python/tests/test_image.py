import ctypes
import os
import subprocess
import sys

import numpy as np
import pytest

import zwcam
from zwcam import _native

RNG = np.random.default_rng(7)


def c_reference(raw, cvtype, layout, flip, gamma=None):
    """ConvertBayer2Rgb called directly, without the package's checks."""
    pix = _native.pix()
    u8 = ctypes.POINTER(ctypes.c_ubyte)
    lut = None
    if gamma is not None:
        table = (ctypes.c_ubyte * 256)()
        pix.SetGammaLut(table, gamma)
        lut = ctypes.cast(table, u8)
    h, w = raw.shape
    out = np.zeros((h, w, 3), np.uint8)
    src = np.ascontiguousarray(raw)
    pix.ConvertBayer2Rgb(out.ctypes.data_as(u8), src.ctypes.data_as(u8), w, h, cvtype,
                         lut, lut, lut, flip, layout)
    return out


@pytest.mark.parametrize("layout, code", [("gb", 1), ("GR", 2), ("bggr", 3), ("rg", 4)])
@pytest.mark.parametrize("method, cvtype", [("pattern", 3), ("neighbour", 1), ("quality", 10)])
@pytest.mark.parametrize("flip", [False, True])
def test_demosaic_equals_the_c_library(layout, code, method, cvtype, flip):
    raw = RNG.integers(0, 256, (34, 50), dtype=np.uint8)
    got = zwcam.demosaic(raw, layout, method=method, flip=flip)
    assert got.shape == (34, 50, 3) and got.dtype == np.uint8
    assert np.array_equal(got, c_reference(raw, cvtype, code, int(flip)))


@pytest.mark.parametrize("method, cvtype", [("pattern", 3), ("neighbour", 1), ("quality", 10)])
def test_demosaic_output_formats_are_the_rgb_image_rearranged(method, cvtype):
    raw = RNG.integers(0, 256, (34, 134), dtype=np.uint8)
    rgb = c_reference(raw, cvtype, 2, 1)
    grey = (rgb.astype(np.int32) @ np.array([77, 150, 29]) + 128) >> 8
    want = {"RGB": rgb, "bgr": rgb[..., ::-1],
            "RGBX": np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)]),
            "BGRX": np.dstack([rgb[..., ::-1], np.full(rgb.shape[:2], 255, np.uint8)]),
            "GRAY": grey.astype(np.uint8)}
    for fmt, expected in want.items():
        got = zwcam.demosaic(raw, "gr", method=method, flip=True, format=fmt)
        assert got.shape == expected.shape and np.array_equal(got, expected), fmt


def test_demosaic_with_gamma_and_a_strided_view():
    big = RNG.integers(0, 256, (40, 80), dtype=np.uint8)
    raw = big[:, ::2]  # not contiguous: copied before the call
    got = zwcam.demosaic(raw, "gb", gamma=0.5)
    assert np.array_equal(got, c_reference(np.ascontiguousarray(raw), 3, 1, 0, 0.5))
    assert not np.array_equal(got, zwcam.demosaic(raw, "gb"))


@pytest.mark.parametrize("raw, kwargs, error, message", [
    ([[1, 2], [3, 4]], {}, TypeError, "numpy array"),
    (np.zeros((8, 8), np.uint16), {}, ValueError, "dtype uint8"),
    (np.zeros((8, 8, 3), np.uint8), {}, ValueError, r"shape \(height, width\)"),
    (np.zeros((8, 7), np.uint8), {}, ValueError, "even sides"),
    (np.zeros((2, 8), np.uint8), {}, ValueError, "even sides"),
    (np.zeros((0, 0), np.uint8), {}, ValueError, "even sides"),
    (np.zeros((8, 8), np.uint8), {"layout": "xy"}, ValueError, "layout"),
    (np.zeros((8, 8), np.uint8), {"layout": 1}, ValueError, "layout"),
    (np.zeros((8, 8), np.uint8), {"method": "bilinear"}, ValueError, "method"),
    (np.zeros((8, 8), np.uint8), {"format": "YUV"}, ValueError, "format"),
    (np.zeros((8, 8), np.uint8), {"format": 3}, ValueError, "format"),
    (np.zeros((8, 8), np.uint8), {"gamma": 0}, ValueError, "gamma"),
    (np.zeros((8, 8), np.uint8), {"gamma": "2"}, TypeError, "gamma"),
    (np.zeros((8, 8), np.uint8), {"gamma": float("nan")}, ValueError, "gamma"),
])
def test_demosaic_refuses_bad_arrays_and_values(raw, kwargs, error, message):
    args = {"layout": "gb", **kwargs}
    with pytest.raises(error, match=message):
        zwcam.demosaic(raw, **args)


def test_white_balance_evens_out_a_tinted_image():
    rgb = np.empty((16, 16, 3), np.uint8)
    rgb[...] = (100, 50, 25)
    r, g, b = zwcam.white_balance_ratios(rgb)
    assert (r, g, b) == pytest.approx((175 / 300, 175 / 150, 175 / 75))
    balanced = zwcam.white_balance(rgb)
    assert np.ptp(balanced[8, 8].astype(int)) <= 1
    with pytest.raises(ValueError, match=r"\(height, width, 3\)"):
        zwcam.white_balance(np.zeros((16, 16), np.uint8))


# a 24 x 16 JPEG of the flat colour (200, 120, 40), quality 95
FLAT_JPEG = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb00430002010101010102010101020202020204030202"
    "02020504040304060506060605060606070908060709070606080b08090a0a0a0a0a06080b0c0b0a0c090a0a"
    "0affdb004301020202020202050303050a0706070a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"
    "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0affc000110800100018030122000211010311"
    "01ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400b5100002010303"
    "020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c11552d1f024"
    "33627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a63646566"
    "6768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7"
    "b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc400"
    "1f0100030101010101010101010000000000000102030405060708090a0bffc400b511000201020404030407"
    "05040400010277000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a"
    "162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a63646566676869"
    "6a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9"
    "bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c030100"
    "02110311003f00dca28a2bf8acfebc0a28a2803fffd9")


def test_decode_jpeg():
    rgb = zwcam.decode_jpeg(FLAT_JPEG)
    assert rgb.shape == (16, 24, 3) and rgb.dtype == np.uint8
    assert np.abs(rgb.astype(int) - (200, 120, 40)).max() <= 4
    assert np.array_equal(zwcam.decode_jpeg(bytearray(FLAT_JPEG)), rgb)


@pytest.mark.parametrize("data, error", [
    (b"", ValueError), (b"not a jpeg", ValueError), (FLAT_JPEG[:20], ValueError),
    ("text", TypeError), (None, TypeError)])
def test_decode_jpeg_refuses_what_is_not_a_jpeg(data, error):
    with pytest.raises(error):
        zwcam.decode_jpeg(data)


def test_readme_example_runs_as_printed(sim, tmp_path):
    readme = open(os.path.join(os.environ["ZW_SOURCE_DIR"], "README.md")).read()
    start = readme.index("```python\n", readme.index("## Python")) + len("```python\n")
    code = readme[start:readme.index("```", start)]
    subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True, timeout=60)
    png = (tmp_path / "frame.png").read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and len(png) > 1000
