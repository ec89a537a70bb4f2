"""An X window dump (xwd, 24 or 32 bits per pixel, TrueColor) as a PNG, for the
screenshots the progress window's test keeps."""
import struct
import zlib


def xwd_rows(xwd):
    """The rows of an X window dump as RGB bytes."""
    fields = struct.unpack(">25I", xwd[:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"{bits_per_pixel} bits per pixel")
    step = bits_per_pixel // 8
    pixels = xwd[fields[0] + 12 * fields[19]:]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray(width * 3)
        if byte_order == 0:  # least significant byte first: blue, green, red
            row[0::3], row[1::3], row[2::3] = line[2::step], line[1::step], line[0::step]
        else:
            row[0::3], row[1::3], row[2::3] = line[step - 3::step], line[step - 2::step], line[step - 1::step]
        rows.append(bytes(row))
    return width, height, rows


def xwd_to_png(xwd):
    width, height, rows = xwd_rows(xwd)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows), 6)) + chunk(b"IEND", b""))
