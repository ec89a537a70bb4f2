"""The payload container, as the test fixtures, the robustness suite and the fuzz
corpus write and read it:

    MAGIC, then per file: path length, stored path (UTF-8), data length, Brotli
    stream, MD5 as 32 hex digits; then MAGIC again and the main executable's
    stored path to the end. Lengths are 32-bit big-endian.
"""
import hashlib
import struct

MAGIC = b"kelvanto"
BLOCK = 65536  # the most an uncompressed meta-block with four length nibbles holds


class Entry:
    """One file of a parsed payload: stored path, Brotli stream, digest as written."""

    def __init__(self, stored, stream, digest):
        self.stored, self.stream, self.digest = stored, stream, digest


def stored_stream(data, window_bits=22):
    """A Brotli stream holding `data` in uncompressed meta-blocks; `window_bits` is
    16 or 18..24, as the stream header can name them."""
    out = bytearray()
    bits = [0, 0]  # pending value, pending bit count

    def put(value, count):
        bits[0] |= value << bits[1]
        bits[1] += count

    def align():
        count = (bits[1] + 7) // 8
        out.extend(bits[0].to_bytes(count, "little"))
        bits[0] = bits[1] = 0

    if window_bits == 16:
        put(0, 1)
    else:
        put(1, 1), put(window_bits - 17, 3)
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        put(0, 1), put(0, 2), put(len(block) - 1, 16), put(1, 1)  # not last, 4 nibbles, uncompressed
        align()
        out.extend(block)
    put(1, 1), put(1, 1)  # last, empty
    align()
    return bytes(out)


def entry(stored, contents=b"", digest=None, stream=None):
    """The bytes of one file entry: `contents` in a stored stream and its MD5, unless
    `stream` or `digest` (bytes, as written) say otherwise."""
    stream = stored_stream(contents) if stream is None else stream
    digest = hashlib.md5(contents).hexdigest().encode() if digest is None else digest
    raw = stored.encode()
    return struct.pack(">I", len(raw)) + raw + struct.pack(">I", len(stream)) + stream + digest


def payload(entries, exe):
    """A whole payload from entry bytes and the main executable's stored path."""
    return MAGIC + b"".join(entries) + MAGIC + exe.encode()


def parse(data):
    """(entries, main executable's stored path) of a well-formed payload; raises
    ValueError naming the offset where `data` stops being one."""
    if data[:8] != MAGIC:
        raise ValueError("no magic at 0")
    at, entries = 8, []
    while data[at:at + 8] != MAGIC:
        path_len = _length(data, at)
        stored = data[at + 4:at + 4 + path_len].decode()
        at += 4 + path_len
        data_len = _length(data, at)
        stream = data[at + 4:at + 4 + data_len]
        digest = data[at + 4 + data_len:at + 4 + data_len + 32]
        if len(digest) != 32:
            raise ValueError(f"entry {stored!r} cut short at {len(data)}")
        entries.append(Entry(stored, stream, digest.decode()))
        at += 4 + data_len + 32
    return entries, data[at + 8:].decode()


def _length(data, at):
    if at + 4 > len(data):
        raise ValueError(f"length field cut short at {at}")
    return struct.unpack_from(">I", data, at)[0]


# The worked example: one entry .\a.txt holding "hi" in a stream with a 16-bit
# window, main executable .\app.exe.
EXAMPLE = bytes.fromhex(
    "6B656C76616E746F" "00000007" "2E5C612E747874" "00000006" "100010686903"
    "3439663638613563383439336563326330626634383938323163323166633362"
    "6B656C76616E746F" "2E5C6170702E657865")
assert len(EXAMPLE) == 78
assert EXAMPLE == payload([entry(".\\a.txt", b"hi", stream=stored_stream(b"hi", window_bits=16))], ".\\app.exe")
# Where each field of the example starts.
EXAMPLE_FIELDS = {"path length": 8, "path": 12, "data length": 19, "stream": 23, "digest": 29,
                  "end magic": 61, "exe": 69}
assert EXAMPLE[EXAMPLE_FIELDS["stream"]:EXAMPLE_FIELDS["digest"]] == stored_stream(b"hi", window_bits=16)
assert EXAMPLE[EXAMPLE_FIELDS["end magic"]:EXAMPLE_FIELDS["exe"]] == MAGIC


def payload_section_header(data):
    """The file offset of the payload section's header in the PE image DATA, or
    None when DATA is no PE image or has no such section."""
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    for i in range(sections):
        at = pe + 24 + optional_size + 40 * i
        if data[at:at + 8].rstrip(b"\0") == b".kvpay":
            return at
    return None
