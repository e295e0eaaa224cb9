#!/usr/bin/env python3
"""The include rules of the tree, checked on every test run.

1. A project header is included by its path from the repository root, and that file exists.
2. A header in an internal/ folder belongs to the library around it: only that library and
   its own tests include it.
3. Libraries depend downwards only: what each area may include besides itself. An area is a
   top folder or one of the libraries that live in a folder of another (platform/service,
   scm/client); a file belongs to the area of the longest matching folder.
4. The packer's stages depend downwards only, in the order data flows through them: a folder of
   PACKER_STAGES includes from itself and the folders before it, never from a later one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
SOURCES = ("core", "platform", "scm", "host", "settings", "packer", "bench", "tests")
ALLOWED = {
    "platform": set(),
    "scm/client": {"platform"},
    "platform/service": {"platform", "scm/client"},
    "core": {"platform/service", "scm/client", "platform"},
    "scm": {"scm/client", "platform"},
    "host": {"core", "platform/service", "scm/client", "platform"},
    "settings": {"core", "platform/service", "scm/client", "platform"},
    "packer": set(),
    "bench": {"core", "platform/service", "scm/client", "platform"},
    "tests": {"core", "platform", "platform/service", "scm", "scm/client", "host", "settings", "packer", "bench"},
}
# The packer from the bottom up: what all share, the compressed-data format's numbers, then the
# codec's stages (input, match finding, parse, entropy coding), the codec that drives them,
# format writing, what piar does with archives, the command line. A file belongs to the
# longest folder of the list its path starts with.
PACKER_STAGES = [
    "packer/base",
    "packer/codec/rar5",
    "packer/codec/input",
    "packer/codec/match",
    "packer/codec/parse",
    "packer/codec/entropy",
    "packer/codec",
    "packer/format",
    "packer/archive",
    "packer/cli",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def area_of(path: str) -> str:
    """The area a path from the repository root belongs to: the longest matching folder."""
    return max((area for area in ALLOWED if path.startswith(area + "/")), key=len, default=path.split("/")[0])


def owner_of_internal(header: str):
    """The folder whose internal/ holds the header, e.g. core/backup for core/backup/internal/X.h."""
    parts = header.split("/")
    return "/".join(parts[: parts.index("internal")]) if "internal" in parts else None


def packer_stage(path: str):
    """Index in PACKER_STAGES of the folder a packer file belongs to, or None outside the packer."""
    matches = [i for i, stage in enumerate(PACKER_STAGES) if path.startswith(stage + "/")]
    return max(matches, key=lambda i: len(PACKER_STAGES[i])) if matches else None


def main() -> int:
    problems = []
    for top in SOURCES:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(ROOT).parts[:1]:
                continue
            source = str(path.relative_to(ROOT))
            area = area_of(source)
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                where = f"{source}: \"{included}\""
                if not (ROOT / included).is_file():
                    problems.append(f"{where} is not a path from the repository root")
                    continue
                target = area_of(included)
                if target != area and target not in ALLOWED[area]:
                    problems.append(f"{where}: {area}/ may not include from {target}/")
                stage, included_stage = packer_stage(source), packer_stage(included)
                if stage is not None and included_stage is not None and included_stage > stage:
                    problems.append(f"{where}: {PACKER_STAGES[stage]}/ may not include from the later stage "
                                    f"{PACKER_STAGES[included_stage]}/")
                owner = owner_of_internal(included)
                if owner and not (source.startswith(owner + "/") or source.startswith("tests/" + owner + "/")):
                    problems.append(f"{where}: an internal header of {owner}/")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
