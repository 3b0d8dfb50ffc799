"""Writing a generated source file, or checking that the checked-in copy is
what the generator writes now (the generators' --check mode)."""

import sys


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(text)


def first_difference(a, b):
    a_lines, b_lines = a.splitlines(), b.splitlines()
    for n, (x, y) in enumerate(zip(a_lines, b_lines), start=1):
        if x != y:
            return f"line {n}: checked in {x[:80]!r}, generated {y[:80]!r}"
    return f"checked in {len(a_lines)} lines, generated {len(b_lines)}"


def write_or_check(path, text, check, prog, regenerate):
    """Writes text to path, or with check compares it with the file there.
    Returns the exit status: 0, or 1 with a message naming the first
    difference and the command that regenerates the file."""
    if not check:
        write(path, text)
        return 0
    try:
        with open(path, "rb") as f:
            checked_in = f.read()
    except OSError as err:
        print(f"{prog}: cannot read {path}: {err.strerror}", file=sys.stderr)
        return 1
    if checked_in != text.encode("ascii"):
        where = first_difference(checked_in.decode("ascii", "replace"), text)
        print(f"{prog}: {path} differs from a fresh run ({where}); run {regenerate} to "
              f"regenerate it", file=sys.stderr)
        return 1
    return 0
