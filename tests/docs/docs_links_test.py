#!/usr/bin/env python3
"""Every link between the documentation's pages leads somewhere.

Usage: docs_links_test.py SOURCE_DIR

For README.md and docs/*.md: a relative link or image names a file of the source tree, and a
#fragment names a heading of the page it points to (headings become fragments as on GitHub:
lower case, punctuation dropped, blanks turned into hyphens). Links to other sites are not
followed. And the README's first screen (its first 30 lines) links to the steps of every kind of
adapter, the headings under "First read from a real panel".
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)|<img [^>]*src=\"([^\"]+)\"")


def without_code(text):
    text = re.sub(r"^(`{3,}|~{3,}).*?^\1", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"^(`{3,}|~{3,}).*?^\1", "", f.read(), flags=re.S | re.M)
    seen = {}
    result = set()
    for heading in re.findall(r"^#{1,6} (.+?)\s*#*$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def first_screen_gaps(readme):
    """The first-read sections that the README's first screen does not link to."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index("## First read from a real panel")
    sections = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("### "):
            sections.append(re.sub(r"[^\w\- ]", "", line[4:].lower()).replace(" ", "-"))
    screen = "\n".join(lines[:30])
    return [s for s in sections if f"(#{s})" not in screen] if sections else ["(no adapter sections)"]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")]
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    bad = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = without_code(f.read())
        for match in LINK.finditer(text):
            target = match.group(1) or match.group(2)
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            file_part, _, fragment = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
            where = os.path.relpath(page, root)
            if not os.path.exists(dest):
                bad.append(f"{where}: {target}: no file {os.path.relpath(dest, root)}")
            elif fragment and (not dest.endswith(".md") or fragment not in anchors(dest)):
                bad.append(f"{where}: {target}: no heading #{fragment} in {os.path.relpath(dest, root)}")
    for section in first_screen_gaps(pages[0]):
        bad.append(f"README.md: the first 30 lines do not link to #{section}")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
