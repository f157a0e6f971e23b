#!/usr/bin/env python3
"""Checks the include graph of the client's sources.

Every module (a .cpp/.h pair under src/<folder>/) may include modules of its own folder
and of the folders below it, never one above or beside it, and no modules may include
each other in a loop. The practice server (server/) is no client code: it may use the
base, world and net folders only, never the client's game headers.
Prints every fault and exits 1 when there is one; with --graph it prints the graph.
"""
import os
import re
import sys

# Lowest first. A folder may include the folders of lower rank and its own.
RANKS = {
    "base": 0,
    "world": 1, "sound": 1,
    "net": 2, "mesh": 2,
    "game": 3,
    "bot": 4,
    "render": 5,
    "ui": 6,
    "app": 7,
}
SERVER_FOLDERS = {"base", "world", "net"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(root):
    """Maps each module name ("game/weapon") to the includes of its .cpp and .h."""
    out = {}
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext not in (".cpp", ".h"):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                includes = INCLUDE.findall(f.read())
            key = folder + "/" + stem
            out.setdefault(key, set()).update(i[:-2] for i in includes if i.endswith(".h"))
    return out


def cycles(graph):
    """Every strongly connected set of more than one module (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    top = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(top, "src")
    mods = modules(src)
    faults = []
    graph = {}
    for mod, includes in mods.items():
        folder = mod.split("/")[0]
        if folder not in RANKS:
            faults.append(f"{mod}: folder '{folder}' has no rank in the layer list")
            continue
        for inc in includes:
            if inc == mod:
                continue
            if inc not in mods:
                faults.append(f"{mod}: includes \"{inc}.h\", which is no module of src/")
                continue
            graph.setdefault(mod, set()).add(inc)
            to = inc.split("/")[0]
            if to != folder and RANKS.get(to, 99) >= RANKS[folder]:
                faults.append(f"{mod} -> {inc}: {folder}/ may not include {to}/")
    for group in cycles(graph):
        faults.append("include cycle: " + " <-> ".join(group))
    server = os.path.join(top, "server")
    if os.path.isdir(server):
        for name in sorted(os.listdir(server)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(server, name), encoding="utf-8") as f:
                for inc in INCLUDE.findall(f.read()):
                    folder = inc.split("/")[0]
                    if "/" in inc and folder not in SERVER_FOLDERS:
                        faults.append(f"server/{name} -> {inc}: the practice server uses base/, world/ and net/ only")
    if "--graph" in sys.argv:
        for mod in sorted(graph):
            print(mod + ": " + " ".join(sorted(graph[mod])))
    for f in faults:
        print(f)
    print(f"{len(mods)} modules, {sum(len(v) for v in graph.values())} includes, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
