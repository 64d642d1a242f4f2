#!/usr/bin/env python3
"""Checks that the program's libraries depend on each other one way only.

The order is the table of docs/architecture.md: each folder of src/ may include and link only
folders listed above it, and its `Uses` column names exactly the program's folders it includes or
links. Prints every breach and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROW = re.compile(r"^\| `src/([a-z_/]+)/` \|.*\| ([^|]*) \|$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*)/[^"/]+"', re.M)
LIBRARY = re.compile(r"\b(?:add_library|pybind11_add_module)\(\s*(nivelux_\w+)\s+(?:STATIC|MODULE|SHARED)?\s*([^)]*)\)", re.S)
LINKS = re.compile(r"\btarget_link_libraries\(\s*(nivelux_\w+)([^)]*)\)", re.S)


def read_table(doc):
    """The folders in their order, each with the program's folders its Uses cell names."""
    order, uses = [], {}
    for line in doc.read_text(encoding="utf-8").splitlines():
        match = ROW.match(line)
        if match:
            folder = match.group(1)
            order.append(folder)
            uses[folder] = set(re.findall(r"`([a-z_/]+)`", match.group(2)))
    return order, uses


def folder_of(path, folders):
    """The deepest listed folder holding `path` (a path relative to src/)."""
    parts = pathlib.PurePosixPath(path).parts[:-1]
    for depth in range(len(parts), 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in folders:
            return candidate
    return None


def included_folders(src, folders):
    """For each listed folder, the listed folders its files include."""
    found = {folder: set() for folder in folders}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        owner = folder_of(path.relative_to(src).as_posix(), folders)
        if owner is None:
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = folder_of(header + "/x", folders)
            if target is not None and target != owner:
                found[owner].add((target, path.relative_to(src).as_posix()))
    return found


def linked_folders(src, folders):
    """For each listed folder, the listed folders its CMake libraries link."""
    library_folder = {}
    texts = []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        text = re.sub(r"#.*", "", cmake.read_text(encoding="utf-8"))
        base = cmake.parent.relative_to(src).as_posix()
        texts.append((base, text))
        for name, sources in LIBRARY.findall(text):
            first = sources.split()[0] if sources.split() else "x.cpp"
            library_folder[name] = folder_of(f"{base}/{first}", folders)
    found = {folder: set() for folder in folders}
    for base, text in texts:
        for name, linked in LINKS.findall(text):
            owner = library_folder.get(name)
            for other in re.findall(r"\bnivelux_\w+", linked):
                target = library_folder.get(other)
                if owner and target and target != owner:
                    found[owner].add((target, f"{base}/CMakeLists.txt: {name} links {other}"))
    return found


def breaches(root):
    order, uses = read_table(root / "docs" / "architecture.md")
    if not order:
        return ["docs/architecture.md has no table of folders"]
    src = root / "src"
    rank = {folder: index for index, folder in enumerate(order)}
    problems = []
    listed = {p.relative_to(src).as_posix() for p in src.iterdir() if p.is_dir()}
    for missing in sorted(listed - set(order)):
        problems.append(f"src/{missing}/ is not in the table")
    included = included_folders(src, order)
    linked = linked_folders(src, order)
    for folder in order:
        used = {target for target, _ in included[folder] | linked[folder]}
        for target, where in sorted(included[folder] | linked[folder]):
            if rank[target] > rank[folder]:
                problems.append(f"{where}: src/{folder}/ uses src/{target}/, listed below it")
        if used != uses[folder]:
            problems.append(
                f"src/{folder}/: the table says it uses {sorted(uses[folder])}, "
                f"the code uses {sorted(used)}")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    problems = breaches(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
