"""The layering check finds each kind of breach in a small tree of its own, and none in a sound one."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_layering  # noqa: E402

TABLE = """| Folder | Holds | Uses |
|---|---|---|
| `src/low/` | the bottom | POSIX only |
| `src/mid/room/` | a room behind the door | `low` |
| `src/mid/` | the door | `low`, `mid/room` |
| `src/high/` | the top | `low`, `mid`, `mid/room` |
"""

SOUND = {
    "src/low/a.h": "#pragma once\n",
    "src/mid/b.cpp": '#include "low/a.h"\n#include "mid/room/c.h"\n',
    "src/mid/room/c.cpp": '#include "low/a.h"\n',
    "src/high/d.cpp": '#include "mid/b.h"\n#include "mid/room/c.h"\n#include "low/a.h"\n',
    "src/low/CMakeLists.txt": "add_library(t_low STATIC a.cpp)\n",
    "src/high/CMakeLists.txt": "add_library(nivelux_high STATIC d.cpp)\n",
}


def make_tree(root, files, table=TABLE):
    (root / "docs").mkdir()
    (root / "docs" / "architecture.md").write_text(table)
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_a_sound_tree_has_no_breach(tmp_path):
    make_tree(tmp_path, SOUND)
    assert check_layering.breaches(tmp_path) == []


@pytest.mark.parametrize(
    "changes, expected",
    [
        # a lower folder including a higher one
        ({"src/low/a.cpp": '#include "high/d.h"\n'}, "src/low/ uses src/high/, listed below it"),
        # a room reaching up to the door in front of it
        ({"src/mid/room/c.cpp": '#include "mid/b.h"\n'}, "src/mid/room/ uses src/mid/, listed below"),
        # a library linking one listed below it
        ({"src/mid/CMakeLists.txt": "add_library(nivelux_mid STATIC b.cpp)\n"
                                    "target_link_libraries(nivelux_mid PRIVATE nivelux_high)\n",
          "src/high/CMakeLists.txt": "add_library(nivelux_high STATIC d.cpp)\n"},
         "nivelux_mid links nivelux_high"),
        # a use the table does not name
        ({"src/mid/b.cpp": '#include "low/a.h"\n', "src/high/d.cpp": '#include "low/a.h"\n'},
         "src/high/: the table says it uses"),
        # a folder the table leaves out
        ({"src/extra/e.cpp": "int e;\n"}, "src/extra/ is not in the table"),
    ],
)
def test_each_breach_is_found(tmp_path, changes, expected):
    make_tree(tmp_path, {**SOUND, **changes})
    problems = check_layering.breaches(tmp_path)
    assert any(expected in problem for problem in problems), problems


def test_a_missing_table_is_a_breach(tmp_path):
    make_tree(tmp_path, SOUND, table="no table here\n")
    assert check_layering.breaches(tmp_path) == ["docs/architecture.md has no table of folders"]
