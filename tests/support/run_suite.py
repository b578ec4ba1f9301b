#!/usr/bin/env python3
"""Runs the cases of one CTest entry so that every case's result is seen.

The cases run in one process, in a shuffled order (the seed is printed;
QUILLET_TEST_SEED=n repeats an order, QUILLET_TEST_SHUFFLE=0 keeps the listing's
order). When that process crashes, or a case makes no progress for the case
limit, each case it did not finish runs again alone. Every case's result is
printed, and the entry fails when any case failed, crashed, hung or did not
run, or the program ended badly after its cases.

Skipped cases are written to the skip log. Under CI=true a skip fails the entry
unless the README's list of skips CI allows names the case.

  run_suite.py --name ENTRY --cases A.x:B.y [--case-limit S] [--deadline S]
               [--readme README.md] [--skip-log DIR] -- [WRAPPER] PROGRAM [ARGS...]
"""

import argparse
import fnmatch
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

RESULT = re.compile(r"^\[\s*(OK|FAILED|SKIPPED)\s*\] ([^\s,]+)(?:, where .*)? \(\d+ ms\)\s*$")
RUN = re.compile(r"^\[ RUN      \] ([^\s,]+)")
SKIPPED_AT = re.compile(r": Skipped\s*$")

child_group = None


def stop_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def on_term(signum, _frame):
    # CTest ends an entry past its time: the program and what it started go too.
    if child_group is not None:
        stop_group(child_group)
    sys.exit(128 + signum)


class Run:
    """One start of the program: what each case it began came to."""

    def __init__(self):
        self.results = {}  # case -> "ok" | "failed" | "skipped"
        self.reasons = {}  # skipped case -> the reason it gave
        self.started = []
        self.hung = None  # the case that made no progress, or "" between cases
        self.status = None

    def finished(self, case):
        return case in self.results


def describe_status(status):
    if status is None:
        return "was stopped"
    if status < 0:
        try:
            return "died of %s" % signal.Signals(-status).name
        except ValueError:
            return "died of signal %d" % -status
    return "ended with status %d" % status


def run_program(command, cases, seed, case_limit, deadline):
    """Runs the cases in one process, echoing its output as it comes."""
    global child_group
    run = Run()
    args = list(command) + ["--gtest_filter=" + ":".join(cases), "--gtest_color=no"]
    if seed:
        args += ["--gtest_shuffle", "--gtest_random_seed=%d" % seed]
    # A file, not a pipe: a process the case left behind may hold a pipe open.
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        child_group = proc.pid
        position, pending, current, reason_next = 0, b"", None, False
        last_progress = time.monotonic()

        def consume(last=False):
            nonlocal position, pending, current, reason_next, last_progress
            # pread leaves the file's offset alone: the program writes at it.
            data = b""
            while True:
                chunk = os.pread(out.fileno(), 1 << 16, position + len(data))
                if not chunk:
                    break
                data += chunk
            position += len(data)
            if data:
                sys.stdout.buffer.write(data)
                sys.stdout.flush()
            lines = (pending + data).split(b"\n")
            pending = lines.pop()
            if last and pending:
                lines.append(pending)
                sys.stdout.buffer.write(b"\n")
            for raw in lines:
                line = raw.decode("utf-8", "replace").rstrip("\r")
                if reason_next and line.strip() and current:
                    run.reasons.setdefault(current, line.strip())
                    reason_next = False
                match = RUN.match(line)
                if match:
                    current = match.group(1)
                    run.started.append(current)
                    last_progress = time.monotonic()
                    continue
                if SKIPPED_AT.search(line):
                    reason_next = True
                    continue
                match = RESULT.match(line)
                if match and match.group(2) in cases:
                    run.results[match.group(2)] = match.group(1).lower()
                    current, reason_next = None, False
                    last_progress = time.monotonic()

        while True:
            try:
                run.status = proc.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                consume()
                now = time.monotonic()
                if now - last_progress > case_limit or now > deadline:
                    run.hung = current or ""
                    stop_group(proc.pid)
                    proc.wait()
                    run.status = None
                    break
                continue
            break
        # Whatever the case started and left behind ends with it.
        stop_group(proc.pid)
        child_group = None
        consume(last=True)
    return run


def allowed_skips(readme):
    """The patterns of the README's list of skips CI allows."""
    if not readme or not os.path.exists(readme):
        return []
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"<!-- ci-skips -->(.*?)<!-- /ci-skips -->", text, re.S)
    if not match:
        return []
    return re.findall(r"^\s*[-*] `([^`]+)`", match.group(1), re.M)


def main():
    signal.signal(signal.SIGTERM, on_term)
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--case-limit", type=float, default=300)
    parser.add_argument("--deadline", type=float, default=3600)
    parser.add_argument("--readme")
    parser.add_argument("--skip-log")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no program to run")
    cases = [c for c in options.cases.split(":") if c]
    deadline = time.monotonic() + options.deadline

    seed = 0
    if os.environ.get("QUILLET_TEST_SHUFFLE", "1") != "0":
        seed = int(os.environ.get("QUILLET_TEST_SEED") or random.randint(1, 99999))

    results, notes, reasons = {}, {}, {}
    first = run_program(command, cases, seed, options.case_limit, deadline)
    results.update(first.results)
    reasons.update(first.reasons)
    unfinished = [c for c in cases if not first.finished(c)]
    problems = []
    if unfinished:
        if first.hung is not None:
            what = ("made no progress for %d s" % options.case_limit) if time.monotonic() <= deadline \
                else "ran past the entry's time"
            problems.append("the run %s%s" % (what, " in " + first.hung if first.hung else ""))
        else:
            problems.append("the run %s before its last case" % describe_status(first.status))
        # The case that was running when the process died is failed whatever it does alone.
        culprit = first.started[-1] if first.started and first.started[-1] in unfinished else None
        if culprit:
            results[culprit] = "failed"
            notes[culprit] = "hung" if first.hung else describe_status(first.status)
        for case in unfinished:
            if time.monotonic() > deadline:
                notes.setdefault(case, "not run: out of time")
                results.setdefault(case, "failed")
                continue
            print("run_suite: %s alone" % case, flush=True)
            alone = run_program(command, [case], 0, options.case_limit, deadline)
            reasons.update(alone.reasons)
            if alone.finished(case):
                got = alone.results[case]
                if case == culprit:
                    notes[case] += "; alone: " + got
                else:
                    results[case] = got
                    notes[case] = "alone"
                    if alone.status != 0 and got != "failed":
                        results[case] = "failed"
                        notes[case] = "alone, then the program " + describe_status(alone.status)
            else:
                how = "hung" if alone.hung is not None else describe_status(alone.status)
                if case == culprit:
                    notes[case] += "; alone: " + how
                else:
                    results[case] = "failed"
                    notes[case] = "alone: " + how
                    if alone.status == 0 and not alone.started:
                        notes[case] = "the program does not have this case"
    elif first.status != 0 and "failed" not in first.results.values():
        problems.append("the program %s after its cases" % describe_status(first.status))

    allowed = allowed_skips(options.readme)
    on_ci = os.environ.get("CI", "").lower() == "true"
    skipped_lines = []
    for case in cases:
        if results.get(case) != "skipped":
            continue
        ok = any(fnmatch.fnmatchcase(case, p) for p in allowed)
        reason = reasons.get(case, "")
        skipped_lines.append("%s\t%s\t%s" % (case, "allowed" if ok else "not allowed", reason))
        if on_ci and not ok:
            results[case] = "failed"
            notes[case] = "skipped under CI, and the README does not allow it: " + reason
    if options.skip_log:
        os.makedirs(options.skip_log, exist_ok=True)
        path = os.path.join(options.skip_log, re.sub(r"[^A-Za-z0-9_.-]", "_", options.name) + ".txt")
        if skipped_lines:
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in skipped_lines))
        elif os.path.exists(path):
            os.remove(path)

    print("\nrun_suite: %s, %s" % (options.name, "seed %d (QUILLET_TEST_SEED=%d repeats this order)" % (seed, seed)
                                   if seed else "in the listing's order"))
    for problem in problems:
        print("run_suite: " + problem)
    width = max(len(c) for c in cases) if cases else 0
    for case in cases:
        result = results.get(case, "failed")
        note = notes.get(case, "")
        if result == "skipped" and reasons.get(case):
            note = (note + ": " if note else "") + reasons[case]
        print("  %-8s %-*s %s" % (result if result != "failed" else "FAILED", width, case, note))
    bad = [c for c in cases if results.get(c, "failed") == "failed"]
    if bad or problems:
        # Named again last: a log cut short in its middle still says which.
        print("run_suite: %d of %d cases failed%s" % (len(bad), len(cases), (": " + " ".join(bad)) if bad else ""))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
