"""The layouts of the stress suite (test_stress.py), each drawn from one seed:
many small files over nested folders and a few large ones (those compressed by
kelvanto-pack), in a shuffled order, with entries that depend on each other put
in, one large file early with many small ones and one that depends on it behind; what the installation directory holds before a run; and the faults, each at
a seeded entry."""
import os
import subprocess

from robust import APP, WINDOWS, md5  # first: it finds the shared modules
import payload_format  # noqa: E402

PACK = os.environ.get("KELVANTO_PACK", "")
PROBE = os.environ.get("KELVANTO_PROBE", "")

# Pairs of entries for one destination or where one is a folder on the other's
# path: the later one's lines and write depend on what the earlier one left.
DEPENDENT = [
    (".\\twice\\same.txt", ".\\twice\\same.txt"),
    (".\\CASE\\Name.txt", ".\\case\\NAME.txt"),  # one file on Windows, two on Linux
    (".\\dep\\a", ".\\dep\\a\\b"),  # the second cannot be written: a is a file
    (".\\dot\\.\\y.txt", ".\\dot\\y.txt"),
    (".\\dot\\z.txt", ".\\dot\\.\\.\\z.txt"),
]


class Layout:
    """One seed's payload and installation: `entries` in payload order, each with
    `contents` and `dependent` (one of a DEPENDENT pair); `prepared`, the
    relative paths the installation directory holds before a run (bytes for a
    file); `blocked`, a folder the payload needs where a file stands."""

    def __init__(self, entries, prepared, blocked):
        self.entries, self.prepared, self.blocked = entries, prepared, blocked


def on_disk(stored):
    """The path below the installation directory a stored path names, "."
    components dropped, in the case the file system matches it in."""
    parts = [p for p in stored.split("\\") if p not in (".", "")]
    path = "/".join(parts)
    return path.lower() if WINDOWS else path


def folders_of(stored):
    """Every folder on the way to a stored path's destination, as on_disk gives them."""
    parts = on_disk(stored).split("/")[:-1]
    return {"/".join(parts[:i]) for i in range(1, len(parts) + 1)}


WORDS = [b"launcher", b"payload", b"stream", b"digest", b"folder", b"entry", b"window", b"install\n"]


def text_bytes(rng, size):
    """`size` bytes of words, which Brotli compresses well."""
    return b" ".join(rng.choices(WORDS, k=size // 6 + 1))[:size]


def small_files(rng, count):
    """`count` files of up to 4 KiB, up to five folders deep, text or random bytes."""
    files = {}
    for i in range(count):
        folder = [f"d{rng.randrange(12)}"] + [f"s{rng.randrange(4)}" for _ in range(rng.randrange(5))]
        size = rng.choice([0, rng.randrange(1, 64), rng.randrange(64, 4096)])
        data = rng.randbytes(size) if rng.random() < 0.3 else text_bytes(rng, size)
        files["/".join(folder + [f"f{i:05}.dat"])] = data
    return files


def packed_entries(rng, work, count, large_sizes):
    """The probe as app.exe and one large file per size (text, random bytes, or
    both in turn) as kelvanto-pack compresses them, then `count` small files in
    uncompressed streams (packing thousands of files is slow in a sanitizer
    build); each entry with its `contents`."""
    root = os.path.join(work, "app")
    kinds = [lambda n: text_bytes(rng, n), rng.randbytes,
             lambda n: b"".join(text_bytes(rng, 1 << 16) + rng.randbytes(1 << 16) for _ in range(n >> 17))]
    with open(PROBE, "rb") as f:
        files = {"app.exe": f.read()}
    for i, size in enumerate(large_sizes):
        files[f"large/l{i}.bin"] = kinds[i % len(kinds)](size)
    for relative, data in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(relative)), exist_ok=True)
        with open(os.path.join(root, relative), "wb") as f:
            f.write(data)
    payload = os.path.join(work, "packed.payload")
    subprocess.run([PACK, "pack", root, "--exe", "app.exe", "-o", payload, "--quality", "5", "-q",
                    "--target", "windows" if WINDOWS else "linux"], check=True, capture_output=True)
    with open(payload, "rb") as f:
        entries, _ = payload_format.parse(f.read())
    for entry in entries:
        entry.contents = files[entry.stored[2:].replace("\\", "/")]
        entry.dependent = False
        assert md5(entry.contents) == entry.digest, entry.stored
    for relative, data in small_files(rng, count).items():
        entries.append(stored_entry(".\\" + relative.replace("/", "\\"), data, dependent=False))
    return entries


def stored_entry(stored, contents, dependent=True):
    entry = payload_format.Entry(stored, payload_format.stored_stream(contents), md5(contents))
    entry.contents, entry.dependent = contents, dependent
    return entry


def shuffled_with_dependents(rng, entries):
    """The entries in a random order, each dependent pair put in at a seeded place,
    its second entry soon after its first; then the first large file moved to
    one of the first places, many small files behind it, and an entry for its
    destination again soon after it, which may look at the file only once the
    large one is written."""
    out = list(entries)
    rng.shuffle(out)
    large = next(e for e in out if e.stored == ".\\large\\l0.bin")
    out.remove(large)
    large.dependent = True  # never prepared: always written, and the entry after it rewrites it
    at = rng.randrange(3)
    out.insert(at, large)
    out.insert(at + rng.randint(1, 24), stored_entry(large.stored, b"after the large file\n"))
    for number, (first, second) in enumerate(DEPENDENT):
        at = rng.randrange(len(out))
        later = min(len(out), at + rng.randint(1, 24))
        out.insert(later, stored_entry(second, b"second %d\n" % number))
        out.insert(at, stored_entry(first, b"first %d\n" % number))
    return out


def prepared_state(rng, entries):
    """What the installation holds before a run: of the packed entries, about one
    in six current, one in ten altered, the rest missing; and a file standing
    where a folder two deep belongs (its entries cannot be written)."""
    packed = [e for e in entries if not e.dependent]
    blocked = rng.choice(sorted({f for e in packed for f in folders_of(e.stored) if "/" in f}))
    prepared = {blocked: b"a file where a folder belongs\n"}
    for entry in packed:
        path = on_disk(entry.stored)
        if blocked in folders_of(entry.stored):
            continue
        roll = rng.random()
        if roll < 1 / 6:
            prepared[path] = entry.contents
        elif roll < 1 / 6 + 1 / 10:
            prepared[path] = entry.contents[:-1] + b"!" if entry.contents else b"altered\n"
    return prepared, blocked


def layout(rng, work, count, large_sizes):
    entries = shuffled_with_dependents(rng, packed_entries(rng, work, count, large_sizes))
    prepared, blocked = prepared_state(rng, entries)
    return Layout(entries, prepared, blocked)


def corrupt_stream(rng):
    """A stream the decoder rejects after its first 64 KiB: uncompressed
    meta-blocks, the second block's header with its reserved bit set."""
    stream = payload_format.stored_stream(rng.randbytes(rng.randrange(70_000, 300_000)))
    # Where the second header starts: a one-block stream up to its closing byte.
    second = len(payload_format.stored_stream(bytes(payload_format.BLOCK))) - 1
    # Not last, no nibbles (a metadata block), then the reserved bit, which must be 0.
    return stream[:second] + b"\x0e" + stream[second + 1:]


def fault_entry(rng, layout, decoded=False, large_only=False):
    """A seeded entry past the payload's first fifth that a fault may take: a
    packed one, its destination shared with no other entry and not behind the
    blocked folder; one of the large files one time in three (always with
    `large_only`), else one before the last fifth. `decoded` asks for one whose
    stream the run decodes: its file is not prepared current."""
    count = len(layout.entries)

    def fits(i):
        entry = layout.entries[i]
        current = layout.prepared.get(on_disk(entry.stored)) == entry.contents
        return (entry.stored != APP and not entry.dependent and layout.blocked not in folders_of(entry.stored)
                and not (decoded and current))
    large = [i for i, e in enumerate(layout.entries)
             if i >= count // 5 and e.stored.startswith(".\\large\\") and fits(i)]
    if large and (large_only or rng.random() < 1 / 3):
        return rng.choice(large)
    return rng.choice([i for i in range(count // 5, count * 4 // 5) if fits(i)])
