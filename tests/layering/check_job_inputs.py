#!/usr/bin/env python3
"""Holds the job folders of src/ to taking their inputs as parameters.

The code under the job folders (export, render, build, picture, interchange) runs on worker threads.
It names none of the UI thread's global state objects (the live project and the application
state): what it reads comes in as parameters, copied on the UI thread when the job starts. The
uses that remain stand in job_globals_allowed.txt as "path: count: reason"; a file may name them
no more often than listed, and a listed count above today's is to be lowered (the list only
shrinks). The README's Architecture section carries the table of threads this rests on.

  check_job_inputs.py [--src DIR] [--allowed FILE] [--readme FILE]   check (the ctest test)
  check_job_inputs.py --self-test                                    the check on a made-up tree
"""
import argparse
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
JOB_FOLDERS = ('export', 'render', 'build', 'picture', 'interchange')
UI_GLOBALS = re.compile(r'\b(activeProject|appState)\b')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
README_MARK = '### Threads and what they own'


def Uses(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return len(UI_GLOBALS.findall(COMMENT.sub('', f.read())))


def ReadAllowed(path):
    allowed, problems = {}, []
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            m = re.match(r'^(\S+):\s*(\d+)\s*:\s*(.+)$', line)
            if not m:
                problems.append(f'{os.path.basename(path)}:{number}: expected "path: count: reason"')
                continue
            allowed[m.group(1)] = int(m.group(2))
    return allowed, problems


def Check(src, allowed_path, readme):
    allowed, problems = ReadAllowed(allowed_path)
    seen = set()
    for folder in JOB_FOLDERS:
        for base, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                rel = os.path.relpath(os.path.join(base, name), src).replace(os.sep, '/')
                n = Uses(os.path.join(base, name))
                limit = allowed.get(rel, 0)
                if rel in allowed:
                    seen.add(rel)
                if n > limit:
                    problems.append(f'{rel}: names the UI state (activeProject/appState) {n} time(s), '
                                    f'{limit} allowed: take it as a parameter copied when the job starts')
                elif n < limit:
                    problems.append(f'{rel}: {n} use(s) left, {limit} listed: lower the count in '
                                    f'{os.path.basename(allowed_path)}')
    for rel in sorted(set(allowed) - seen):
        problems.append(f'{rel}: listed in {os.path.basename(allowed_path)} but not in a job folder')
    if readme:
        with open(readme, encoding='utf-8') as f:
            if README_MARK not in f.read():
                problems.append(f'{os.path.basename(readme)}: the Architecture section lacks "{README_MARK}"')
    return problems


def SelfTest():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'src')
        os.makedirs(os.path.join(src, 'export'))
        os.makedirs(os.path.join(src, 'ui'))
        with open(os.path.join(src, 'export', 'a.cpp'), 'w') as f:
            f.write('void A() { Use(appState.x); }  // activeProject in a comment\n')
        with open(os.path.join(src, 'export', 'b.cpp'), 'w') as f:
            f.write('void B(const Project& p) {}\n')
        with open(os.path.join(src, 'ui', 'c.cpp'), 'w') as f:
            f.write('void C() { Use(activeProject); }\n')
        allowed = os.path.join(tmp, 'allowed.txt')
        cases = [('', 1), ('export/a.cpp: 1: reads a preference\n', 0), ('export/a.cpp: 2: too many\n', 1),
                 ('export/a.cpp: 1: ok\nui/c.cpp: 1: not a job folder\n', 1), ('export/a.cpp x\n', 2)]
        failures = 0
        for text, expected in cases:
            with open(allowed, 'w') as f:
                f.write(text)
            got = len(Check(src, allowed, None))
            if got != expected:
                print(f'self-test: {text!r}: {got} problem(s), expected {expected}')
                failures += 1
        return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--src', default=os.path.join(ROOT, 'src'))
    parser.add_argument('--allowed', default=os.path.join(HERE, 'job_globals_allowed.txt'))
    parser.add_argument('--readme', default=os.path.join(ROOT, 'README.md'))
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        return 1 if SelfTest() else 0
    problems = Check(args.src, args.allowed, args.readme)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
