#!/usr/bin/env python3
"""Checks that a move of documentation lost nothing.

Usage: docs_keep_facts.py OLD.md NEW.md [NEW.md ...]

Every sentence, command line and table row of OLD.md must stand in one of the NEW files.
Markdown that only changes how a text is shown is ignored on both sides: links, code
fences and indents, list markers, heading marks, line breaks and runs of blanks. Prints what is
missing and exits 1 when anything is.
"""
import re
import sys

LINK = re.compile(r"(!?)\[([^\]]*)\]\(([^)]*)\)")


def plain(text):
    def link(match):
        image, label, target = match.groups()
        # A link's words only point the way (and change with the page it stands on): they are
        # left out. An image keeps its caption and file name (not the folder, which depends on
        # the page that shows it).
        return label + " " + target.rsplit("/", 1)[-1] if image else ""

    text = LINK.sub(link, text)
    return re.sub(r"\s+", " ", text).strip()


def units(markdown):
    """The sentences, code lines and table rows of a Markdown text."""
    out = []
    paragraph = []

    def flush():
        if paragraph:
            prose = plain(" ".join(paragraph))
            out.extend(s for s in re.split(r"(?<=[.;:!?])\s+(?=[A-Z`(\"*])", prose))
            paragraph.clear()

    fenced = False
    for line in markdown.splitlines():
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") and not paragraph:
            flush()
            out.append(plain(stripped))
        elif stripped.startswith("|"):
            flush()
            out.append(plain(stripped))
        elif not stripped:
            flush()
        else:
            # Headings and list items start a new unit.
            if re.match(r"(#+ |[-*] |\d+\. )", stripped):
                flush()
                stripped = re.sub(r"^(#+|[-*]|\d+\.) ", "", stripped)
            paragraph.append(stripped)
    flush()
    # Table rulers, bare punctuation and one-word units say nothing on their own.
    return [u for u in out if len(u) >= 12 and re.search(r"[A-Za-z0-9]", u)]


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        old = f.read()
    corpus = []
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            corpus.append(" ".join(units(f.read())))
    whole = " ".join(corpus)
    missing = [u for u in units(old) if u not in whole]
    for unit in missing:
        print("missing:", unit)
    total = len(units(old))
    print(f"{total - len(missing)} of {total} units of {argv[1]} found", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
