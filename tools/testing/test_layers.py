"""The tools' layers, read from their imports: a module imports only from its
own package or from a lower layer, and never a private name (one that begins
with an underscore) from another module. Tests may also import the test
helpers of tools/testing."""

import ast
import unittest
from pathlib import Path
from typing import Dict, Iterator, List, Tuple

from tools.paths import REPO

# Low to high. A part may import from the parts of any lower line.
LAYERS = [
    ["paths", "drawing_style", "hyperfine"],
    ["runs"],
    ["command_line", "perf", "packages"],
    ["sched_state", "bench"],
    ["timeline", "pictures"],
    ["policies"],
    ["page"],
]
LAYER_OF: Dict[str, int] = {part: at for at, parts in enumerate(LAYERS) for part in parts}
TEST_HELPERS = "testing"


def part_of(module: str) -> str:
    """`tools.timeline.trace_model` -> `timeline`; `tools.paths` -> `paths`."""
    return module.split(".")[1]


def modules() -> Iterator[Tuple[str, Path]]:
    for path in sorted((REPO / "tools").rglob("*.py")):
        relative = path.relative_to(REPO).with_suffix("")
        if "records" not in relative.parts:
            yield ".".join(relative.parts), path


def imports(path: Path) -> Iterator[Tuple[int, str, List[str]]]:
    """Each import of a tools module: its line, the module and the names taken."""
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("tools."):
            yield node.lineno, node.module, [alias.name for alias in node.names]
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.name.startswith("tools."):
                    yield node.lineno, alias.name, []


def is_test(module: str) -> bool:
    return ".tests." in module or module.split(".")[-1].startswith("test_")


class Layers(unittest.TestCase):
    def test_every_part_has_a_layer(self):
        parts = {part_of(module) for module, _ in modules() if module.count(".") >= 1}
        self.assertEqual(set(), parts - set(LAYER_OF) - {TEST_HELPERS, "__init__", "__main__"})

    def test_no_import_runs_up_a_layer(self):
        found = []
        for module, path in modules():
            own = part_of(module)
            if own == TEST_HELPERS or own not in LAYER_OF:
                continue
            for line, imported, names in imports(path):
                # `from tools.runs import settings` names a module of its own part.
                target = part_of(imported) if imported.count(".") >= 1 else names[0]
                if target == own or (target == TEST_HELPERS and is_test(module)):
                    continue
                if target not in LAYER_OF or LAYER_OF[target] >= LAYER_OF[own]:
                    found.append(f"{path.relative_to(REPO)}:{line}: {own} imports {imported}")
        self.assertEqual([], found)

    def test_no_private_name_crosses_a_file(self):
        found = []
        for module, path in modules():
            for line, imported, names in imports(path):
                private = [name for name in names if name.startswith("_")]
                if private and imported != module:
                    found.append(f"{path.relative_to(REPO)}:{line}: {', '.join(private)}")
            tree = ast.parse(path.read_text(encoding="utf-8"))
            taken = {
                alias.asname or alias.name
                for node in ast.walk(tree)
                if isinstance(node, ast.ImportFrom) and (node.module or "").startswith("tools")
                for alias in node.names
            }
            for node in ast.walk(tree):
                if (
                    isinstance(node, ast.Attribute)
                    and isinstance(node.value, ast.Name)
                    and node.value.id in taken
                    and node.attr.startswith("_")
                    and not node.attr.startswith("__")
                ):
                    found.append(
                        f"{path.relative_to(REPO)}:{node.lineno}: {node.value.id}.{node.attr}"
                    )
        self.assertEqual([], found)


if __name__ == "__main__":
    unittest.main()
