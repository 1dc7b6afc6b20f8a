#!/usr/bin/env python3
"""The window's help page lists exactly the commands that relvane-cli has.

Usage: help_page_commands_test.py RELVANE_CLI HELP_PAGE.htm

The commands are those of `relvane-cli --help` (the lines under "Commands:"); the help page names
each in the first column of its command table (id "cli-commands"), as <td><code>NAME ...
"""
import html
import re
import subprocess
import sys


def cli_commands(cli):
    out = subprocess.run([cli, "--help"], capture_output=True, text=True, timeout=60, check=True).stdout
    lines = out.splitlines()
    start = lines.index("Commands:")
    names = []
    for line in lines[start + 1:]:
        match = re.match(r"^  ([a-z][a-z0-9-]*)\b", line)
        if match:
            names.append(match.group(1))
        elif line and not line.startswith(" "):
            break
    return names


def page_commands(page):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    table = re.search(r'<table id="cli-commands">(.*?)</table>', text, re.S)
    if not table:
        raise SystemExit(f'{page}: no command table (<table id="cli-commands">)')
    return [html.unescape(m) for m in re.findall(r"<tr><td><code>([a-z][a-z0-9-]*)", table.group(1))]


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    listed = cli_commands(argv[1])
    described = page_commands(argv[2])
    if not listed:
        print("relvane-cli --help lists no command under \"Commands:\"")
        return 1
    ok = True
    for name in listed:
        if name not in described:
            print(f"the help page does not describe the command {name}")
            ok = False
    for name in described:
        if name not in listed:
            print(f"the help page describes {name}, which relvane-cli --help does not list")
            ok = False
    print(f"{len(listed)} commands of relvane-cli --help, {len(described)} on the help page")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
