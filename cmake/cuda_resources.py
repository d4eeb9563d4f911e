#!/usr/bin/env python3
"""Per-kernel GPU resources of a cuda-backend build, and a gate on the mesher kernels.

Runs ptxas verbosely on the library's device code as the build compiles it: with device LTO the
kernels are code-generated at the device link, so the library's archive is device-linked once
more with -Xptxas=-v; without it, the library's .cu sources are compiled once more with
-Xptxas=-v. Prints registers, stack frame and spill stores and loads per kernel, and fails when a
mesher kernel is over the limits below.

    cuda_resources.py BUILD_DIR [--no-gate] [--fields] [--log FILE]
    cuda_resources.py --parse PTXAS_LOG [--no-gate]
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# The mesher kernels: unqualified kernel names containing or starting with these.
MESHER_CONTAINS = ("marchingtets_gpu_",)
MESHER_PREFIXES = ("mt_", "weld_count_kf", "weld_fill_kf", "weld_vertices_kf", "cubes_")

# Limits for every mesher kernel: full occupancy at 256 threads per block needs <= 64 registers
# (sm_75: 64 K registers, 1024 threads per SM); stack frames are local memory.
MAX_REGISTERS = 64
MAX_STACK = 0
MAX_SPILL = 0

# The built-in fields, one "::add<NAME_field>" line each; "// gpu pending: LIMIT[, LIMIT]" after
# one excuses its kernels from those limits.
BUILTIN_FIELDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fields", "builtin_fields.hpp")


def read_builtin_fields(text):
    """The fields of the list's text, and {limit: fields} of their gpu pending marks."""
    names, pending = set(), {}
    for m in re.finditer(r"^[ \t]*::add<(\w+)>(.*)$", text, re.M):
        names.add(m.group(1))
        mark = re.search(r"//.*\bgpu pending:(.*)", m.group(2))
        for limit in (mark.group(1) if mark else "").split(","):
            if limit.strip():
                pending.setdefault(limit.strip(), set()).add(m.group(1))
    return names, pending


with open(BUILTIN_FIELDS) as _f:
    BUILTIN_NAMES, _builtin_pending = read_builtin_fields(_f.read())
if not BUILTIN_NAMES:
    sys.exit("cuda_resources: no field found in %s" % BUILTIN_FIELDS)

# Mesher kernels still over a limit while their sources are reworked: limit name -> kernels it is
# not yet enforced on. An entry is a kernel's name or a field's, optionally followed by words its
# template arguments must all hold ("mt_area_kf double": the double-sum areas alone). Spills are
# enforced on every kernel. Remove an entry once its kernels meet the limit (the report says
# when); built-in fields are marked in their list instead.
PENDING = {
    # The formula's and the volume's evaluation, every field's bounded weld fill (72-77), and the
    # double-sum sound areas (68 for the sphere).
    "registers": {"expr_field", "volume_field", "weld_fill_kf", "mt_area_kf double"},
}
for _limit, _names in _builtin_pending.items():
    PENDING.setdefault(_limit, set()).update(_names)


def pending_entries(limit, short, full):
    """The PENDING[limit] entries that hold for a kernel (its short and full demangled names)."""
    args = full[full.index("<"):] if "<" in full else full  # a mangled name holds the field too
    held = []
    for p in PENDING.get(limit, ()):
        name, *words = p.split()
        if (name == short or (name.endswith("_field") and name in args)) and all(
                re.search(r"\b%s\b" % re.escape(w), args) for w in words):
            held.append(p)
    return held

# The library target's object folder (CMake's layout) and its archive in the build dir.
LIBRARY_OBJECT_DIR = "/qelcuda.dir/"
LIBRARY_ARCHIVE = "libqelcuda.a"
CLI_ARCHIVE = "libqelcu_cli.a"


def short_name(mangled):
    """The unqualified function name of an Itanium-mangled symbol (or the symbol itself)."""
    m = re.match(r"_Z(N)?", mangled)
    if not m:
        return mangled
    pos, nested, last = m.end(), bool(m.group(1)), mangled
    while pos < len(mangled):
        if mangled[pos] in "KVr" and nested:  # cv-qualifiers of a member function
            pos += 1
            continue
        if mangled[pos] == "L":
            pos += 1
        d = re.match(r"\d+", mangled[pos:])
        if not d:
            break
        n = int(d.group(0))
        pos += len(d.group(0))
        last = mangled[pos:pos + n]
        pos += n
        if not nested:
            break
        if pos < len(mangled) and mangled[pos] in "EI":
            break
    return last


def is_mesher(name):
    return any(p in name for p in MESHER_CONTAINS) or name.startswith(MESHER_PREFIXES)


def parse_ptxas(text):
    """Kernels from ptxas -v output: {(symbol, arch): {registers, stack, cumulative, spill_st, spill_ld}}."""
    kernels, current, props_for = {}, None, None
    for line in text.splitlines():
        m = re.search(r"Compiling entry function '([^']+)' for '(\w+)'", line)
        if m:
            current = (m.group(1), m.group(2))
            kernels[current] = {"registers": None, "stack": 0, "cumulative": 0, "spill_st": 0, "spill_ld": 0}
            props_for = None
            continue
        m = re.search(r"Function properties for (\S+)", line)
        if m:
            props_for = current if current and m.group(1) == current[0] else None
            continue
        m = re.search(r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads", line)
        if m and props_for:
            k = kernels[props_for]
            k["stack"], k["spill_st"], k["spill_ld"] = (int(g) for g in m.groups())
            props_for = None
            continue
        m = re.search(r"Used (\d+) registers", line)
        if m and current:
            kernels[current]["registers"] = int(m.group(1))
            c = re.search(r"(\d+) bytes cumulative stack size", line)
            if c:
                kernels[current]["cumulative"] = int(c.group(1))
            current = None
    return kernels


def demangle(symbols):
    """Readable names without namespaces and parameter lists; the symbols where c++filt is missing."""
    tool = shutil.which("c++filt")
    if not tool or not symbols:
        return {s: s for s in symbols}
    out = subprocess.run([tool], input="\n".join(symbols), capture_output=True, text=True).stdout.splitlines()
    names = {}
    for sym, dem in zip(symbols, out):
        dem = re.sub(r"\b(?:\w+::)+", "", dem)
        depth, cut = 0, len(dem)
        for i, ch in enumerate(dem):  # drop the parameter list: the first '(' outside template brackets
            if ch == "<":
                depth += 1
            elif ch == ">":
                depth -= 1
            elif ch == "(" and depth == 0:
                cut = i
                break
        names[sym] = re.sub(r"^void ", "", dem[:cut])
    return names


def ptxas_log_of_build(build_dir, fields=False):
    """Runs ptxas verbosely over the library's device code as the build dir compiles it (with
    fields, over the command line's too, which holds the passes of every field)."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    cuda = []
    for e in entries:
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        if os.path.basename(args[0]) != "nvcc" or "-o" not in args:
            continue
        out = args[args.index("-o") + 1]
        if LIBRARY_OBJECT_DIR in "/" + out:
            cuda.append((e["directory"], args, out))
    if not cuda:
        sys.exit("cuda_resources: no nvcc compile of the library in %s/compile_commands.json" % build_dir)

    lto = any("lto_" in a for _, args, _ in cuda for a in args)
    logs = []
    with tempfile.TemporaryDirectory() as tmp:
        if lto:
            # The device link as the build runs it: the compile's code-generation flags, SASS for
            # the LTO architectures, -dlto, verbose ptxas.
            directory, args, _ = cuda[0]
            keep = [a for a in args[1:] if re.match(r"(-O\d|--prec-|--ftz|--fmad|--use_fast_math|-G$|-lineinfo|"
                                                   r"-maxrregcount|--maxrregcount|-Xptxas|--ptxas-options)", a)]
            gens = [re.sub(r"code=\[[^\]]*\]", lambda m: "code=[%s]" % ",".join(
                        c.replace("lto_", "sm_") for c in m.group(0)[6:-1].split(",") if c.startswith("lto_")), a)
                    for a in args if a.startswith("--generate-code=") and "lto_" in a]
            # The library archive, as the programs' device links take it (from its loose objects
            # nvlink 13.0 was seen to drop kernels).
            archive = os.path.join(build_dir, LIBRARY_ARCHIVE)
            if not os.path.exists(archive):
                sys.exit("cuda_resources: %s is not built" % archive)
            archives = [os.path.abspath(archive)]
            if fields:
                cli = os.path.join(build_dir, CLI_ARCHIVE)
                if not os.path.exists(cli):
                    sys.exit("cuda_resources: %s is not built" % cli)
                archives.insert(0, os.path.abspath(cli))
            cmd = [args[0], *keep, *gens, "-dlto", "-dlink", "-Xptxas=-v", *archives,
                   "-o", os.path.join(tmp, "dlink.o")]
            r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("cuda_resources: the device link failed:\n" + r.stdout + r.stderr)
            logs.append(r.stdout + r.stderr)
        else:
            for directory, args, out in cuda:
                cmd = list(args)
                cmd[cmd.index("-o") + 1] = os.path.join(tmp, "obj.o")
                for flag in ("-MD", "-MT", "-MF"):  # no dependency files for this compile
                    while flag in cmd:
                        i = cmd.index(flag)
                        del cmd[i:i + (1 if flag == "-MD" else 2)]
                cmd.insert(1, "-Xptxas=-v")
                r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit("cuda_resources: compiling %s failed:\n%s%s" % (out, r.stdout, r.stderr))
                logs.append(r.stdout + r.stderr)
    return "\n".join(logs), lto


def report(kernels, gate):
    if not kernels:
        print("cuda_resources: ptxas reported no kernel")
        return 2
    names = demangle(sorted({s for s, _ in kernels}))
    rows = sorted(kernels.items(), key=lambda kv: (not is_mesher(short_name(kv[0][0])), names[kv[0][0]], kv[0][1]))
    width = max(len(names[s]) for s, _ in kernels)
    print("%-*s  %-6s %4s %6s %6s %6s %6s  %s" % (width, "kernel", "arch", "regs", "stack", "calls", "spillS", "spillL", ""))
    failures, met = [], []
    meshers = 0
    for (sym, arch), k in rows:
        name = short_name(sym)
        stack = max(k["stack"], k["cumulative"])
        verdict = ""
        if is_mesher(name):
            meshers += 1
            over = []
            if k["registers"] is not None and k["registers"] > MAX_REGISTERS:
                over.append("registers")
            if stack > MAX_STACK:
                over.append("stack")
            if k["spill_st"] > MAX_SPILL or k["spill_ld"] > MAX_SPILL:
                over.append("spills")
            enforced = [o for o in over if not pending_entries(o, name, names[sym])]
            pending = [o for o in over if o not in enforced]
            for limit in PENDING:
                if limit not in over:
                    met.extend((p, limit) for p in pending_entries(limit, name, names[sym]))
            verdict = ("OVER: " + ", ".join(enforced) if enforced else
                       "pending: " + ", ".join(pending) if pending else "ok")
            if enforced:
                failures.append((names[sym], arch, enforced))
        print("%-*s  %-6s %4s %6d %6d %6d %6d  %s" % (width, names[sym], arch, k["registers"], k["stack"],
                                                     k["cumulative"], k["spill_st"], k["spill_ld"], verdict))
    print("limits for mesher kernels: <= %d registers, %d-byte stack (with calls), %d-byte spills"
          % (MAX_REGISTERS, MAX_STACK, MAX_SPILL))
    # An entry is met when no kernel it holds for is still over its limit.
    still = {(p, o) for (sym, _), k in rows for o in ("registers", "stack")
             for p in pending_entries(o, short_name(sym), names[sym])
             if (o == "registers" and (k["registers"] or 0) > MAX_REGISTERS)
             or (o == "stack" and max(k["stack"], k["cumulative"]) > MAX_STACK)}
    for name, limit in sorted(set(met) - still):
        if name in BUILTIN_NAMES:
            print("note: %s now meets the %s limit: drop %s from its gpu pending mark in fields/builtin_fields.hpp"
                  % (name, limit, limit))
        else:
            print("note: %s now meets the %s limit: remove it from PENDING['%s'] in %s"
                  % (name, limit, limit, os.path.basename(__file__)))
    if meshers == 0:
        print("cuda_resources: no mesher kernel found (names containing %s or starting with %s)"
              % (MESHER_CONTAINS, MESHER_PREFIXES))
        return 2 if gate else 0
    if gate and failures:
        for name, arch, over in failures:
            print("FAIL %s (%s): over the %s limit" % (name, arch, ", ".join(over)))
        return 1
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir", nargs="?")
    ap.add_argument("--parse", metavar="PTXAS_LOG", help="read ptxas -v output instead of running it")
    ap.add_argument("--log", metavar="FILE", help="also write ptxas's output here")
    ap.add_argument("--no-gate", action="store_true", help="report only; never fail on the limits")
    ap.add_argument("--fields", action="store_true",
                    help="also the passes of every field (the command line's kernels)")
    a = ap.parse_args()
    if bool(a.parse) == bool(a.build_dir):
        ap.error("give a build dir or --parse LOG")
    if a.parse:
        with open(a.parse) as f:
            text = f.read()
    else:
        text, lto = ptxas_log_of_build(a.build_dir, a.fields)
        print("kernel resources from %s" % ("the -dlto device link" if lto else "the compile of each source"))
    if a.log:
        with open(a.log, "w") as f:
            f.write(text)
    return report(parse_ptxas(text), not a.no_gate)


if __name__ == "__main__":
    sys.exit(main())
