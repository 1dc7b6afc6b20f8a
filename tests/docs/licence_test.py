#!/usr/bin/env python3
"""The licence is stated once and the same everywhere.

Usage: licence_test.py SOURCE_DIR

LICENSE at the root is the MIT licence; the Debian package's copyright file (machine-readable
format) gives every file the licence Expat (Debian's name for it) with the same copyright holder
and year and, word for word, the same permission and warranty text; the README has a "Licence"
section that names the licence and links to LICENSE.
"""
import os
import re
import sys


def words(text):
    return " ".join(text.split())


def licence_file(root):
    """(copyright holder line, licence text after it) of LICENSE, or None."""
    path = os.path.join(root, "LICENSE")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.match(r"MIT License\n\nCopyright \(c\) ([^\n]+)\n\n(Permission is hereby granted.*)\Z", text, re.S)
    return (match.group(1), match.group(2)) if match else None


def copyright_paragraphs(root):
    """The paragraphs of the copyright file, each a dict of field -> value (continuation lines
    joined by newlines, a lone "." standing for an empty line)."""
    with open(os.path.join(root, "packaging", "debian", "copyright"), encoding="utf-8") as f:
        text = f.read()
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + ("" if line.strip() == "." else line.strip())
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    bad = []
    licence = licence_file(root)
    if not licence:
        print("LICENSE: no file at the root that starts with the MIT licence's title and copyright line")
        return 1
    holder, text = licence
    if not re.fullmatch(r"20[0-9]{2}(-20[0-9]{2})? [^\n]+", holder):
        bad.append(f"LICENSE: no year and holder in the copyright line: {holder!r}")
    for phrase in ("Permission is hereby granted, free of charge, to any person obtaining a copy",
                   "The above copyright notice and this permission notice shall be included in all",
                   'THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND'):
        if words(phrase) not in words(text):
            bad.append(f"LICENSE lacks the MIT licence's words: {phrase}")

    paragraphs = copyright_paragraphs(root)
    header = paragraphs[0]
    if header.get("Format") != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
        bad.append("copyright: the first paragraph is not the machine-readable format's header")
    files = [p for p in paragraphs if p.get("Files", "").split() == ["*"]]
    if len(files) != 1:
        bad.append("copyright: no single \"Files: *\" paragraph")
    else:
        licence = files[0].get("License", "")
        name, _, body = licence.partition("\n")
        if name != "Expat":
            bad.append(f"copyright: License: {name} for every file, not Expat (the MIT licence of LICENSE)")
        if not body:
            stand_alone = [p["License"] for p in paragraphs if "Files" not in p and p.get("License", "").startswith("Expat\n")]
            body = stand_alone[0].partition("\n")[2] if stand_alone else ""
        if words(body) != words(text):
            bad.append("copyright: the Expat licence text differs from LICENSE's")
        if files[0].get("Copyright") != holder:
            bad.append(f"copyright: Copyright: {files[0].get('Copyright')!r}, LICENSE: {holder!r}")

    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.search(r"^## Licence\n(.*?)(?=^## |\Z)", readme, re.S | re.M)
    if not section:
        bad.append("README.md has no \"## Licence\" section")
    elif "MIT" not in section.group(1) or "](LICENSE)" not in section.group(1):
        bad.append("README.md: the Licence section does not name the MIT licence and link to LICENSE")

    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
