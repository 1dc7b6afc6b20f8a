#!/usr/bin/env python3
"""docs/cli.md describes every command of relvane-cli and every option of its --help.

Usage: cli_reference_test.py RELVANE_CLI CLI_MD

The commands are those that `relvane-cli --help` lists under "Commands:"; each must stand in
docs/cli.md in code as the first word of a command line or table row (`read -o FILE.cfg ...`).
The options are those of `relvane-cli --help` and of each `relvane-cli COMMAND --help`; each
must stand in docs/cli.md in code.
"""
import re
import subprocess
import sys


def run_help(cli, *args):
    return subprocess.run([cli, *args, "--help"], capture_output=True, text=True, timeout=60).stdout


def commands(help_text):
    lines = help_text.splitlines()
    names = []
    for line in lines[lines.index("Commands:") + 1:]:
        match = re.match(r"^  ([a-z][a-z0-9-]*)\b", line)
        if match:
            names.append(match.group(1))
        elif line and not line.startswith(" "):
            break
    return names


def options(help_text):
    found = re.findall(r"(?:^|[\s\[|,(])(--[a-z][a-z0-9-]*|-[a-z])\b", help_text, flags=re.M)
    return {o for o in found if o.startswith("--") or o in ("-o", "-h", "-y")}


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, page = argv[1], argv[2]
    with open(page, encoding="utf-8") as f:
        text = f.read()
    code = " ".join(re.findall(r"`([^`\n]+)`", text))
    code += " " + " ".join(re.findall(r"^```[^\n]*\n(.*?)^```", text, flags=re.S | re.M))
    top = run_help(cli)
    names = commands(top)
    missing = []
    for name in names:
        if not re.search(rf"(^|`|relvane-cli |\| `){re.escape(name)}( |`|$)", text, flags=re.M):
            missing.append(f"the command {name}")
    wanted = {option: "relvane-cli --help" for option in options(top)}
    for name in names:
        for option in options(run_help(cli, name)):
            wanted.setdefault(option, f"relvane-cli {name} --help")
    for option, source in sorted(wanted.items()):
        if not re.search(rf"(^|[^\w-]){re.escape(option)}([^\w-]|$)", code):
            missing.append(f"the option {option} (of {source})")
    for line in sorted(set(missing)):
        print(f"{page} does not describe {line}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
