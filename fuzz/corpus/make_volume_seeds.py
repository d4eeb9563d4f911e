#!/usr/bin/env python3
"""Writes the seed corpora of the volume-reader fuzz targets: a few valid tiny files and a few
broken ones per format. Run from anywhere; it writes beside itself."""
import gzip
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def save(fmt, name, data):
    os.makedirs(os.path.join(here, fmt), exist_ok=True)
    with open(os.path.join(here, fmt, name), "wb") as f:
        f.write(data)


def npy(version, descr, fortran, shape, body):
    d = "{'descr': '%s', 'fortran_order': %s, 'shape': %s, }" % (descr, "True" if fortran else "False", shape)
    pre = 10 if version == 1 else 12
    d += " " * ((64 - (pre + len(d) + 1) % 64) % 64) + "\n"
    n = struct.pack("<H", len(d)) if version == 1 else struct.pack("<I", len(d))
    return b"\x93NUMPY" + bytes([version, 0]) + n + d.encode() + body


def nifti(dims, datatype, body, big=False, slope=0.0, inter=0.0, vox_offset=352.0, magic=b"n+1\0"):
    e = ">" if big else "<"
    h = bytearray(348)
    struct.pack_into(e + "i", h, 0, 348)
    dim = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into(e + "8h", h, 40, *dim)
    struct.pack_into(e + "h", h, 70, datatype)
    struct.pack_into(e + "4f", h, 76, 1.0, 0.5, 2.0, 1.5)
    struct.pack_into(e + "3f", h, 108, vox_offset, slope, inter)
    struct.pack_into(e + "2h", h, 252, 1, 0)
    struct.pack_into(e + "3f", h, 268, 10.0, -5.0, 2.5)
    h[344:348] = magic
    return bytes(h) + b"\0" * (int(vox_offset) - 348) + body


def nrrd(fields, body):
    return ("NRRD0004\n" + "".join("%s: %s\n" % kv for kv in fields) + "\n").encode() + body


u8 = bytes(range(8))
f4 = struct.pack("<8f", *[0.5 * i - 1 for i in range(8)])
i2be = struct.pack(">8h", *[1000 * i - 3000 for i in range(8)])

save("npy", "u8_v1_c.npy", npy(1, "|u1", False, "(2, 2, 2)", u8))
save("npy", "f4_v2_fortran.npy", npy(2, "<f4", True, "(2, 2, 2)", f4))
save("npy", "i2_v3_big.npy", npy(3, ">i2", False, "(2, 2, 2)", i2be))
save("npy", "u8_3x2x2.npy", npy(1, "|u1", False, "(3, 2, 2)", bytes(12)))
save("npy", "broken_truncated.npy", npy(1, "<f8", False, "(2, 2, 2)", b"\0" * 20))
save("npy", "broken_dict.npy", npy(1, "|u1", False, "(2, 2", u8))
save("npy", "broken_2d.npy", npy(1, "|u1", False, "(2, 4)", u8))
save("npy", "broken_nan.npy", npy(1, "<f4", False, "(2, 2, 2)", struct.pack("<8f", 1, 2, float("nan"), 4, 5, 6, 7, 8)))

save("nifti", "u8.nii", nifti((2, 2, 2), 2, u8))
save("nifti", "i2_big_scaled.nii", nifti((2, 2, 2), 4, i2be, big=True, slope=0.5, inter=-2.0))
save("nifti", "f4.nii.gz", gzip.compress(nifti((2, 2, 2), 16, f4), mtime=0))
save("nifti", "u8_4d.nii", nifti((2, 2, 2, 2), 2, u8 + u8))
save("nifti", "broken_truncated.nii", nifti((2, 2, 2), 64, b"\0" * 30))
save("nifti", "broken_magic.nii", nifti((2, 2, 2), 2, u8, magic=b"ni1\0"))
save("nifti", "broken_truncated.nii.gz", gzip.compress(nifti((2, 2, 2), 2, u8), mtime=0)[:40])

base = [("type", "uchar"), ("dimension", "3"), ("sizes", "2 2 2")]
save("nrrd", "u8_raw.nrrd", nrrd(base + [("encoding", "raw"), ("spacings", "1 0.5 2")], u8))
save("nrrd", "f4_gzip.nrrd", nrrd([("type", "float"), ("dimension", "3"), ("sizes", "2 2 2"), ("endian", "little"),
                                   ("encoding", "gzip")], gzip.compress(f4, mtime=0)))
save("nrrd", "i2_big_space.nrrd", nrrd([("type", "short"), ("dimension", "3"), ("space", "RAS"), ("sizes", "2 2 2"),
                                        ("endian", "big"), ("encoding", "raw"),
                                        ("space directions", "(1,0,0) (0,2,0) (0,0,0.5)"),
                                        ("space origin", "(1,2,3)"), ("byte skip", "0")], i2be))
save("nrrd", "broken_no_endian.nrrd", nrrd([("type", "int"), ("dimension", "3"), ("sizes", "2 2 2"),
                                           ("encoding", "raw")], bytes(32)))
save("nrrd", "broken_truncated.nrrd", nrrd(base + [("encoding", "raw")], u8[:5]))
save("nrrd", "broken_encoding.nrrd", nrrd(base + [("encoding", "ascii")], b"1 2 3 4 5 6 7 8\n"))
