#!/usr/bin/env python3
"""The house's rules, read from the sources: every project include is rooted
at the tree ("core/transfer.h"), names a file that exists, and goes down:
each part may include only itself and the parts it is allowed to use; no
file includes itself round a circle (a header and its source count as one
module), and neither does a part. Prints each
breach and exits 1 when there is one."""
import pathlib
import re
import sys

# Each part and the parts below it that it may use (docs/architecture.md).
# A part's subfolders are parts of their own (driver/text, driver/pdf, ...);
# driver/ itself holds what all of the driver's share.
ALLOWED = {
    "texts": set(),
    "serial": set(),
    "core": {"serial", "texts"},
    "console": {"core", "serial", "texts"},
    "backend": {"core", "serial", "texts"},
    "driver": {"texts"},
    "driver/text": {"driver", "texts"},
    "driver/cups": {"driver", "driver/text", "texts"},
    "driver/pdf": {"driver", "driver/text", "driver/cups", "texts"},
    "driver/filters": {"driver", "driver/text", "driver/cups", "driver/pdf", "texts"},
    "app": {"core", "serial", "driver", "driver/text", "driver/cups", "driver/pdf", "texts"},
}
# Made when the build is configured (the driver's options: their table,
# driver/text/options.table, through cmake/driver_options.cmake).
GENERATED = {"core/build_info.h", "driver/text/options_table.h", "app/option_labels.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def part_of(relative):
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) >= 3 and "/".join(parts[:2]) in ALLOWED:
        return "/".join(parts[:2])
    return parts[0]


def find_cycle(graph):
    """One cycle of `graph` (a list of nodes), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    breaches = []
    files = {}
    for top in ALLOWED:
        if "/" in top:
            continue
        folder = root / top
        if folder.is_dir():
            for path in sorted(folder.rglob("*")):
                if path.suffix in (".h", ".cpp", ".c"):
                    files[path.relative_to(root).as_posix()] = path
    file_graph = {}
    part_graph = {}
    for relative, path in files.items():
        mine = part_of(relative)
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target not in files and target not in GENERATED:
                breaches.append(f"{relative}: includes \"{target}\", not rooted at the tree or missing")
                continue
            theirs = part_of(target)
            if theirs != mine and theirs not in ALLOWED.get(mine, set()):
                breaches.append(f"{relative}: {mine} may not include {target} ({theirs})")
            module, theirs_module = relative.rsplit(".", 1)[0], target.rsplit(".", 1)[0]
            if module != theirs_module:
                file_graph.setdefault(module, set()).add(theirs_module)
            if theirs != mine:
                part_graph.setdefault(mine, set()).add(theirs)
    for graph, what in ((file_graph, "modules"), (part_graph, "parts")):
        cycle = find_cycle(graph)
        if cycle:
            breaches.append(f"a circle of {what}: " + " -> ".join(cycle))
    for breach in breaches:
        print(breach)
    print(f"{len(files)} files checked, {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
