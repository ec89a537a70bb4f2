"""A reader of a PE file's version block (VS_VERSIONINFO) of its own, so the
tests read what the packer wrote with other code than the packer's."""
import struct

RT_VERSION = 16


def _node(data, at):
    """(key, value bytes, is text, children, end) of the block's node at AT."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    p = (key_end + 2 - at + 3) // 4 * 4 + at
    value_bytes = 2 * value_length if kind == 1 else value_length
    value = data[p:p + value_bytes]
    p += value_bytes
    children = []
    while True:
        p = (p - at + 3) // 4 * 4 + at
        if p >= end:
            break
        child = _node(data, p)
        children.append(child)
        p = child[4]
    return key, value, kind == 1, children, end


def read_version_block(block):
    """{"fixed": (file MS, file LS, product MS, product LS, file type, file OS),
    "strings": {table: {key: value}}, "translations": [(language, code page)]}."""
    key, value, _, children, end = _node(block, 0)
    assert key == "VS_VERSION_INFO" and end == len(block), (key, end, len(block))
    signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type = struct.unpack_from(
        "<10I", value)
    assert signature == 0xFEEF04BD
    out = {"fixed": (file_ms, file_ls, product_ms, product_ls, file_type, file_os), "strings": {},
           "translations": []}
    for part, _, _, tables, _ in children:
        if part == "StringFileInfo":
            for table, _, _, strings, _ in tables:
                out["strings"][table] = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _, _ in strings}
        elif part == "VarFileInfo":
            for _, v, _, _, _ in tables:
                out["translations"] += [struct.unpack_from("<HH", v, i) for i in range(0, len(v), 4)]
    return out
