#!/usr/bin/env python3
"""Checks that the server's folders stand on each other in the given order.

Usage: check-server-floors.py SERVER_DIR FLOOR... (the floors bottom to top,
as server/CMakeLists.txt lists them). A file of a floor may include the
server's headers of its own floor and of the floors below it; main.cpp,
the one file directly in SERVER_DIR, stands on all of them. No unit (a
header with its source) may reach itself through the includes of the others.
Exits 1, naming every offending include and circle, when either is broken.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"server/([^"]+)"')
BARE_INCLUDE = re.compile(r'^\s*#\s*include\s+"[^"/]+"')


def includes_of(server_dir, path, problems):
    """[(where, included unit, text)] of the server's headers that path includes."""
    found = []
    with open(os.path.join(server_dir, path), encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            where = f"server/{path}:{number}"
            m = INCLUDE.match(line)
            if BARE_INCLUDE.match(line):
                problems.append(f"{where}: {line.strip()} names no floor")
            elif m:
                found.append((where, os.path.splitext(m.group(1))[0], m.group(0)))
    return found


def units_of(server_dir, floors):
    """{unit: (floor, includes)}, and the files that stand on no floor."""
    units, problems = {}, []
    for folder, _, names in os.walk(server_dir):
        rel = os.path.relpath(folder, server_dir)
        floor = None if rel == "." else rel.split(os.sep)[0]
        for name in sorted(n for n in names if n.endswith((".h", ".cpp"))):
            path = os.path.join(rel, name) if floor else name
            if floor is None and name != "main.cpp":
                problems.append(f"server/{path}: stands on no floor; it belongs in the folder of one")
            elif floor is not None and floor not in floors:
                problems.append(f"server/{path}: folder {floor}/ is not in the floor order")
                continue
            entry = units.setdefault(os.path.splitext(path)[0], (floor, []))
            entry[1].extend(includes_of(server_dir, path, problems))
    return units, problems


def upward_includes(units, floors):
    rank = {floor: i for i, floor in enumerate(floors)}
    problems = []
    for unit, (floor, includes) in sorted(units.items()):
        for where, target, text in includes:
            target_floor = target.split("/")[0] if "/" in target else None
            if target_floor not in rank:
                problems.append(f"{where}: {text.strip()} names no floor")
            elif floor is not None and rank[target_floor] > rank[floor]:
                problems.append(f"{where}: {floor}/ includes {target_floor}/, a floor above it")
    return problems


def strong_components(edges):
    """The sets of units that reach each other (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, 0)]
        while work:
            unit, i = work.pop()
            if i == 0:
                index[unit] = low[unit] = len(index)
                stack.append(unit)
                on_stack.add(unit)
            if i < len(edges[unit]):
                work.append((unit, i + 1))
                nxt = edges[unit][i]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[unit] = min(low[unit], index[nxt])
                continue
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def shortest_loop(edges, members):
    """One loop through the first member, staying inside members."""
    start, inside = members[0], set(members)
    came_from, frontier = {start: None}, [start]
    while frontier:
        nxt_frontier = []
        for unit in frontier:
            for nxt in edges[unit]:
                if nxt == start:
                    loop = [unit]
                    while came_from[loop[-1]] is not None:
                        loop.append(came_from[loop[-1]])
                    return loop[::-1] + [start]
                if nxt in inside and nxt not in came_from:
                    came_from[nxt] = unit
                    nxt_frontier.append(nxt)
        frontier = nxt_frontier
    return members


def circles(units):
    edges = {u: sorted({t for _, t, _ in inc if t != u and t in units}) for u, (_, inc) in units.items()}
    return [f"circle of {len(c)} units ({' '.join(c)}), such as " + " -> ".join(shortest_loop(edges, c))
            for c in strong_components(edges)]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server_dir, floors = argv[1], argv[2:]
    units, problems = units_of(server_dir, floors)
    problems += upward_includes(units, floors)
    problems += circles(units)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s); the floors, bottom to top: {' '.join(floors)}")
        return 1
    print(f"{len(units)} units on {len(floors)} floors: no include runs up, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
