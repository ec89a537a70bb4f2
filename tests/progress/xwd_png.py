"""An X window dump (xwd, 24 or 32 bits per pixel, TrueColor) as a PNG, for the
screenshots the progress window's test keeps."""
import struct
import zlib


def xwd_pixels(xwd):
    """The pixel bytes of an X window dump."""
    fields = struct.unpack(">25I", xwd[:100])
    return xwd[fields[0] + 12 * fields[19]:]


def xwd_to_png(xwd):
    fields = struct.unpack(">25I", xwd[:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"{bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    pixels = xwd_pixels(xwd)
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray(b"\0")
        for x in range(0, len(line), step):
            b, g, r = (line[x], line[x + 1], line[x + 2]) if byte_order == 0 else (line[x + step - 1],
                                                                                 line[x + step - 2],
                                                                                 line[x + step - 3])
            row += bytes((r, g, b))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
