"""What went into a program, read from the link map GNU ld wrote beside it
(kelvanto_link_shipped): the archives that gave it at least one member and the
object files it loaded, each named by the component whose licence covers it."""
import re

# (pattern over the path ld names, component): the first that matches counts. The
# components are the section titles of THIRD-PARTY-NOTICES; "kelvanto" is LICENSE.
COMPONENTS = [
    (r"libkelvanto_brotli(dec|enc)\.a$", "Brotli"),
    (r"(^|/)CMakeFiles/|libkelvanto_[a-z_]+\.a$", "kelvanto"),
    (r"/libcrypto\.a$", "OpenSSL"),
    (r"/gcc/x86_64-linux-gnu/[0-9]+/(libgcc|libgcc_eh|libstdc\+\+|libsupc\+\+)\.a$", "GCC runtime libraries"),
    (r"/gcc/x86_64-linux-gnu/[0-9]+/crt(begin|end)S?\.o$", "GCC runtime libraries"),
    (r"/x86_64-linux-gnu/(libc|libm|libm-[0-9.]+|libmvec|libdl|libpthread)\.a$", "GNU C Library"),
    (r"/x86_64-linux-gnu/(rcrt1|crt1|Scrt1|crti|crtn)\.o$", "GNU C Library"),
    (r"/gcc/x86_64-w64-mingw32/[^/]+/(libgcc|libgcc_eh|libstdc\+\+|libsupc\+\+|crtbegin|crtend)\.(a|o)$",
     "GCC runtime libraries"),
    (r"/x86_64-w64-mingw32/lib/lib(winpthread|pthread)\.a$", "mingw-w64 winpthreads"),
    (r"/x86_64-w64-mingw32/lib/[^/]+\.(a|o)$", "mingw-w64 runtime"),
]


def inputs(map_text):
    """The archives with a member in the program, and the plain objects loaded."""
    found = set()
    for archive in re.findall(r"^\s*\.\S+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S+\.a)\(", map_text, re.M):
        found.add(archive)
    for archive in re.findall(r"^(\S+\.a)\(\S+\)\n", map_text, re.M):
        found.add(archive)
    for loaded in re.findall(r"^LOAD (\S+\.o(?:bj)?)$", map_text, re.M):
        found.add(loaded)
    return found


def component(path):
    path = path.replace("\\", "/")
    for pattern, name in COMPONENTS:
        if re.search(pattern, path):
            return name
    return None


def components(map_text):
    """({component}, [inputs no component covers])."""
    named, unknown = set(), []
    for path in sorted(inputs(map_text)):
        name = component(path)
        if name is None:
            unknown.append(path)
        else:
            named.add(name)
    return named, unknown
