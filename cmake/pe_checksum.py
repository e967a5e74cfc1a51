#!/usr/bin/env python3
"""Writes the image checksum into a PE file's optional header, in place.

The loader checks it for drivers only, but signing tools and vendors' checkers read a zero as
"never finished". The linker leaves it zero and stripping would invalidate it anyway, so the
install step (cmake/split_debug.cmake) sets it on the stripped file. Signing recomputes it
(the certificate table is part of the file). tools/pefile recomputes it in the package check.

    pe_checksum.py FILE
"""
import struct
import sys


def checksum_offset(image: bytes) -> int:
    if image[:2] != b"MZ":
        raise ValueError("no MZ header")
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature where the MZ header points")
    # After the signature and the 20-byte file header; 64 bytes into either kind of optional header.
    return pe + 4 + 20 + 64


def pe_checksum(image: bytes) -> int:
    """The PE checksum of an image whose checksum field is zero: the sum of its 16-bit words with
    the carries folded back in, plus the file's length."""
    padded = image + b"\0" * (len(image) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main() -> int:
    path = sys.argv[1]
    with open(path, "rb") as file:
        image = bytearray(file.read())
    field = checksum_offset(image)
    struct.pack_into("<I", image, field, 0)
    struct.pack_into("<I", image, field, pe_checksum(bytes(image)))
    with open(path, "wb") as file:
        file.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
