#!/usr/bin/env python3
"""Runs the command blocks of the documentation that are marked runnable.

Usage: docs_runnable_blocks_test.py RELVANE_CLI SOURCE_DIR

A runnable block is a fenced block whose info string is "sh runnable". The blocks of each page
(README.md, then docs/*.md) run in order in one empty folder per page, each with `bash -e`, as
on a fresh machine after the set-up command: the given relvane-cli is the first `relvane-cli`
on PATH, copied to a folder of its own so that it takes its settings from a fresh
XDG_CONFIG_HOME, and each block starts with settings that choose the built-in simulated panel. Ports of Qt's virtual
CAN bus become a free port of this run, so the blocks never meet another program's bus.
Programs a block starts in the background end with the block.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
VIRTUAL_BUS = re.compile(r"virtualcan:(?:tcp://127\.0\.0\.1:\d+/)?(can\d+)")
BLOCK_SECONDS = 180


def fenced_blocks(text):
    """(line number, info string, body) of every fenced block of a Markdown text."""
    blocks = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, fence, info = match.groups()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2).startswith(fence[0] * len(fence)) and not close.group(3).strip():
                break
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        blocks.append((start, info.strip(), "\n".join(body) + "\n"))
        i += 1
    return blocks


def runnable_blocks(path):
    with open(path, encoding="utf-8") as f:
        blocks = fenced_blocks(f.read())
    found = []
    for line, info, body in blocks:
        words = info.split()
        if not any(word.startswith("run") for word in words):
            continue
        if words != ["sh", "runnable"]:
            raise SystemExit(f"{path}:{line}: a runnable block's info string is \"sh runnable\", "
                             f"not \"{info}\"")
        found.append((line, body))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_block(body, cwd, env, label):
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(["bash", "-e", "-c", body], cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = process.wait(timeout=BLOCK_SECONDS)
        except subprocess.TimeoutExpired:
            code = f"still running after {BLOCK_SECONDS} s"
        # What the block started in the background belongs to its process group.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        output.seek(0)
        text = output.read().decode(errors="replace")
    if code != 0:
        print(f"FAILED {label} (exit code {code}):\n{body}\n--- output ---\n{text}")
        return False
    return True


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, root = argv[1], argv[2]
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))

    ok = True
    readme_blocks = 0
    with tempfile.TemporaryDirectory(prefix="relvane-docs-") as temp:
        bin_dir = os.path.join(temp, "bin")
        os.makedirs(bin_dir)
        shutil.copy2(cli, os.path.join(bin_dir, "relvane-cli"))
        for page in pages:
            blocks = runnable_blocks(page)
            name = os.path.relpath(page, root)
            if name == "README.md":
                readme_blocks = len(blocks)
            if not blocks:
                continue
            home = os.path.join(temp, name, "home")
            config = os.path.join(temp, name, "config")
            work = os.path.join(temp, name, "work")
            for folder in (home, os.path.join(config, "relvane"), work):
                os.makedirs(folder)
            env = {k: v for k, v in os.environ.items() if not k.startswith(("RELVANE_", "CANUSB_"))}
            env.update(PATH=bin_dir + os.pathsep + "/usr/local/bin:/usr/bin:/bin",
                       HOME=home, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="offscreen",
                       GIT_CONFIG_NOSYSTEM="1")
            port = free_port()
            for line, body in blocks:
                # Each block starts from settings that choose the simulated panel (an earlier
                # block may have chosen another adapter to show how).
                with open(os.path.join(config, "relvane", "Relvane.ini"), "w") as f:
                    f.write("[InterfaceAdapterType]\nAdapter=Simulated Panel\n")
                body = VIRTUAL_BUS.sub(lambda m: f"virtualcan:tcp://127.0.0.1:{port}/{m.group(1)}", body)
                ok = run_block(body, work, env, f"{name}:{line}") and ok
            print(f"{name}: {len(blocks)} runnable blocks")
    if readme_blocks == 0:
        print("README.md has no runnable block: is the marker \"sh runnable\" still used?")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
