#!/usr/bin/env python3
"""Size and stack report of the firmware image, printed after every link.

Flash: every loadable section stored in flash (code, constants, tables and the initial image of
.data). RAM: .data and .bss, and with them the least heap and stack the linker script reserves.

Stack: the deepest chain of stack frames from main, from GCC's per-function figures (-fstack-usage,
.su files) along its call graph (-fcallgraph-info, .ci files) of every object compiled for the image.
Functions compiled without those flags (newlib, libgcc, libstdc++, the start-up code) have no
figures: calls into them and indirect calls are listed, with the depth at which they are made, and
their own use comes on top of that depth.
"""

import argparse
import pathlib
import re
import subprocess
import sys
from dataclasses import dataclass, field

FLASH_BASE = 0x08000000
RAM_BASE = 0x20000000
# Exception entry with the FP context stacked (26 words) plus the 4-byte alignment pad.
EXCEPTION_FRAME_BYTES = 26 * 4 + 4

NODE = re.compile(r'node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"(.*)\}')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')
SU_LINE = re.compile(r"^(.*:\d+:\d+):(.*)\t(\d+)\t(\S+)$")


@dataclass(eq=False)
class Function:
    name: str  # call graph title: the assembler name, "source:name" if local or weak
    pretty: str  # the declaration
    frame: int | None = None  # bytes, from the .su file
    kind: str = "?"  # static, dynamic or dynamic,bounded
    callees: list = field(default_factory=list)  # Function, or str for calls without figures

    @property
    def short(self):
        return self.pretty.split("(")[0].split(" ")[-1]


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def sections(objdump, elf):
    """(name, size, vma, lma, flags) of every section, from objdump -h."""
    out = []
    for line in run(objdump, "-h", "-w", elf).splitlines():
        f = line.split(None, 7)
        if len(f) == 8 and f[0].isdigit():
            out.append((f[1], int(f[2], 16), int(f[3], 16), int(f[4], 16), f[7]))
    return out


def load_call_graph(objects_dir, elf_functions):
    """Functions of every .ci file under objects_dir, with their .su figures and resolved calls."""
    # Only the targets' objects (CMakeFiles/<target>.dir/...), not CMake's compiler probes.
    def outputs(suffix):
        return (p for p in objects_dir.rglob("*" + suffix)
                if any(part.endswith(".dir") for part in p.parts))

    figures = {}
    for su in outputs(".su"):
        for line in su.read_text().splitlines():
            m = SU_LINE.match(line)
            if m:
                figures[(m[1], m[2])] = (int(m[3]), m[4])

    units = []  # (defined functions by title, edges) per object
    for ci in outputs(".ci"):
        defined, edges = {}, []
        for line in ci.read_text().splitlines():
            if m := NODE.match(line):
                label = m[2].split("\\n")
                # Functions local to the object are titled "source:name".
                if "ellipse" in m[3] or len(label) < 3 or m[1].split(":")[-1] not in elf_functions:
                    continue  # only referenced here, or dropped from the image
                fn = Function(m[1], label[0])
                fn.frame, fn.kind = figures.get((label[1], label[0]), (None, "?"))
                defined[fn.name] = fn
            elif m := EDGE.match(line):
                edges.append((m[1], m[2]))
        units.append((defined, edges))

    # Across objects by plain name. Weak and local functions are titled "source:name"; a plain
    # title (a strong global definition) takes precedence.
    everywhere = {}
    for defined, _ in units:
        for title, fn in defined.items():
            name = title.split(":")[-1]
            if name not in everywhere or ":" not in title:
                everywhere[name] = fn
    for defined, edges in units:
        for caller, callee in edges:
            if caller in defined:
                target = defined.get(callee) or everywhere.get(callee) or callee
                defined[caller].callees.append(target)
    return everywhere


def deepest(fn, memo, active, flags):
    """(bytes, path) of the deepest chain of frames from fn."""
    if fn in memo:
        return memo[fn]
    if fn in active:
        flags.add(f"recursion through {fn.short} (counted once)")
        return 0, []
    if fn.frame is None:
        flags.add(f"no stack figure for {fn.short} (counted as 0)")
    elif fn.kind.startswith("dynamic") and "bounded" not in fn.kind:
        flags.add(f"{fn.short} has an unbounded dynamic frame (static part counted)")
    active.add(fn)
    below, path = 0, []
    for callee in fn.callees:
        if isinstance(callee, Function):
            depth, sub = deepest(callee, memo, active, flags)
            if (depth, len(sub)) > (below, len(path)):
                below, path = depth, sub
    active.discard(fn)
    memo[fn] = ((fn.frame or 0) + below, [fn] + path)
    return memo[fn]


def calls_without_figures(root):
    """{callee name: (deepest depth at the call, caller)} for calls that leave the analysed code."""
    found, best_at = {}, {}
    todo = [(root, 0, frozenset())]
    while todo:
        fn, above, seen = todo.pop()
        depth = above + (fn.frame or 0)
        if best_at.get(fn, -1) >= depth or fn in seen:
            continue
        best_at[fn] = depth
        for callee in fn.callees:
            if isinstance(callee, Function):
                todo.append((callee, depth, seen | {fn}))
            elif found.get(callee, (-1,))[0] < depth:
                found[callee] = (depth, fn.short)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--elf", required=True, type=pathlib.Path)
    ap.add_argument("--objects", required=True, type=pathlib.Path, help="build tree with .su/.ci")
    ap.add_argument("--flash-bytes", required=True, type=int)
    ap.add_argument("--ram-bytes", required=True, type=int)
    ap.add_argument("--tool-prefix", default="arm-none-eabi-")
    args = ap.parse_args()

    secs = sections(args.tool_prefix + "objdump", args.elf)
    in_flash = lambda a: FLASH_BASE <= a < FLASH_BASE + args.flash_bytes
    in_ram = lambda a: RAM_BASE <= a < RAM_BASE + args.ram_bytes
    stored = [s for s in secs if "LOAD" in s[4] and in_flash(s[3])]
    flash = sum(s[1] for s in stored)
    data = sum(s[1] for s in stored if in_ram(s[2]))
    reserve = sum(s[1] for s in secs if s[0] == "._user_heap_stack")
    ram = sum(s[1] for s in secs if "ALLOC" in s[4] and in_ram(s[2])) - reserve
    bss = ram - data

    elf_functions = {
        f[2] for f in (l.split() for l in run(args.tool_prefix + "nm", args.elf).splitlines())
        if len(f) == 3 and f[1] in "TtWw"
    }
    graph = load_call_graph(args.objects, elf_functions)

    pct = lambda n, of: f"{100.0 * n / of:.1f} %"
    print(f"{args.elf.name}:")
    print(f"  flash {flash:7d} B of {args.flash_bytes} ({pct(flash, args.flash_bytes)}): "
          f"code and constants {flash - data} + .data image {data}")
    print(f"  RAM   {ram:7d} B of {args.ram_bytes} ({pct(ram, args.ram_bytes)}): "
          f".data {data} + .bss {bss}; {ram + reserve} B with the {reserve} B heap and stack "
          f"minimum")

    if "main" not in graph:
        print("  stack: no call graph for main (built without -fstack-usage -fcallgraph-info?)")
        return 0
    flags, memo = set(), {}
    depth, path = deepest(graph["main"], memo, set(), flags)
    print(f"  stack of main, deepest path through our code {depth} B: "
          + " > ".join(f"{f.short} {f.frame}" for f in path))
    outside = calls_without_figures(graph["main"])
    indirect = outside.pop("__indirect_call", None)
    if outside:
        print("    not included, the frames of functions built without stack figures (newlib, "
              "libgcc, libstdc++), called at up to:")
        for name, (at, caller) in sorted(outside.items(), key=lambda kv: -kv[1][0]):
            print(f"      {name} at {at} B, from {caller}")
    if indirect:
        print(f"    not included: indirect calls, deepest at {indirect[0]} B from {indirect[1]}")
    handlers = [f for n, f in graph.items() if n.endswith("_Handler") or n.endswith("_IRQHandler")]
    if handlers:
        worst, hpath = max((deepest(h, memo, set(), flags) for h in handlers),
                           key=lambda r: (r[0], len(r[1])))
        print(f"  interrupts: deepest handler {worst} B: "
              + " > ".join(f"{f.short} {f.frame}" for f in hpath)
              + f"; with main and the {EXCEPTION_FRAME_BYTES} B exception frame "
              f"{depth + worst + EXCEPTION_FRAME_BYTES} B")
    for note in sorted(flags):
        print(f"    note: {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
