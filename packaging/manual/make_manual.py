#!/usr/bin/env python3
"""Turns a program's manual source into its manual page and the text of its --help.

    make_manual.py SOURCE VERSION PAGE HEADER

The source is plain text: "name:", "section:" and "summary:" lines, then sections headed
"# TITLE". SYNOPSIS holds one usage line a line; OPTIONS, KEYS, EXIT STATUS, FILES and ENVIRONMENT hold
items, each a line with the term and indented lines describing it; every other section is
paragraphs separated by blank lines. --help prints the synopsis as "usage:" lines and the
options; the manual page (written gzip-compressed) holds everything. One source, so the two
never disagree.
"""
import gzip
import pathlib
import re
import sys

ITEM_SECTIONS = ("OPTIONS", "KEYS", "EXIT STATUS", "FILES", "ENVIRONMENT")


def parse(text):
    fields, sections, current = {}, {}, None
    for line in text.splitlines():
        heading = re.match(r"^# (.+)$", line)
        if heading:
            current = heading.group(1).strip()
            sections[current] = []
        elif current is None:
            if line.strip():
                key, _, value = line.partition(":")
                fields[key.strip()] = value.strip()
        else:
            sections[current].append(line.rstrip())
    for lines in sections.values():
        while lines and not lines[0]:
            lines.pop(0)
        while lines and not lines[-1]:
            lines.pop()
    return fields, sections


def option_items(lines):
    items = []
    for line in lines:
        if line and not line.startswith(" "):
            items.append([line, []])
        elif line.strip() and items:
            items[-1][1].append(line.strip())
    return items


def help_text(fields, sections):
    synopsis = sections["SYNOPSIS"]
    lines = ["usage: " + synopsis[0]] + ["       " + line for line in synopsis[1:]]
    text = "\n".join(lines) + "\n"
    items = option_items(sections.get("OPTIONS", []))
    if items:
        width = max(len(term) for term, _ in items) + 2
        text += "\noptions:\n"
        for term, description in items:
            words = " ".join(description)
            text += "  " + term.ljust(width) + words + "\n"
    return text


def usage_text(sections):
    synopsis = sections["SYNOPSIS"]
    return "\n".join(["usage: " + synopsis[0]] + ["       " + line for line in synopsis[1:]]) + "\n"


def usage_line(sections):
    return "usage: " + " | ".join(sections["SYNOPSIS"])


def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.MULTILINE)


def manual_page(fields, sections, version):
    name = fields["name"]
    out = [
        f'.TH {name.upper()} {fields["section"]} "" "Vyn {version}" "Vyn backup system"',
        ".SH NAME",
        f"{roff_escape(name)} \\- {roff_escape(fields['summary'])}",
        ".SH SYNOPSIS",
    ]
    for line in sections["SYNOPSIS"]:
        out += [".nf", roff_escape(line), ".fi", ".br"]
    for title, lines in sections.items():
        if title == "SYNOPSIS":
            continue
        out.append(f".SH {title}")
        if title in ITEM_SECTIONS:
            for term, description in option_items(lines):
                out += [".TP", f"\\fB{roff_escape(term)}\\fR", roff_escape(" ".join(description))]
            continue
        paragraph = []
        for line in lines + [""]:
            if line:
                paragraph.append(line)
            elif paragraph:
                out += [".PP", roff_escape(" ".join(paragraph))]
                paragraph = []
    return "\n".join(out) + "\n"


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", '\\n"\n    "') + '"'


def main():
    source, version, page, header = sys.argv[1:5]
    fields, sections = parse(pathlib.Path(source).read_text())
    # No time stamp in the compressed page: the same source gives the same bytes.
    with open(page, "wb") as out, gzip.GzipFile(fileobj=out, mode="wb", mtime=0, filename="") as packed:
        packed.write(manual_page(fields, sections, version).encode())
    name = re.sub(r"\W", "", fields["name"])
    pathlib.Path(header).write_text(
        "// Generated from " + pathlib.Path(source).name + " by make_manual.py; edit the source.\n"
        "#pragma once\n\n"
        f"namespace {name}Manual {{\n\n"
        f"inline constexpr const char* Usage =\n    {cpp_string(usage_text(sections))};\n\n"
        f"inline constexpr const char* UsageLine =\n    {cpp_string(usage_line(sections))};\n\n"
        f"inline constexpr const char* Help =\n    {cpp_string(help_text(fields, sections))};\n\n"
        f'inline constexpr const char* Version = "{fields["name"]} {version}\\n";\n\n'
        f"}}  // namespace {name}Manual\n"
    )


if __name__ == "__main__":
    main()
