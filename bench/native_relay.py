#!/usr/bin/env python3
"""Sits between a browser and the host program on the native-messaging pipe,
passing every message on unchanged, and counts what it sees: the host's calls
into the page (each one host -> extension -> page agent -> host), by method,
and the time each took from the host's call to the browser's answer. Calls
made while the host looks at a form post the extension handed it count as
the capture's ("capture"), the others as the fill's ("fill").

Told through a FIFO in its folder, it writes what it counted ("stats") or
times bare round trips ("rt N": N times a request the host answers at once,
then the page agent naming its document, one after the other, as the
extension's own measurement does). Each answer is written whole to
<folder>/<command>.json. For benchmarks only.

Usage: native_relay.py FOLDER HOST_PROGRAM [ARGS...]
"""

import json
import os
import select
import struct
import subprocess
import sys
import time

FIRST_OWN_ID = 900000000


def frames(buffer):
    """The whole messages at the start of buffer, and what is left."""
    found = []
    while len(buffer) >= 4:
        (size,) = struct.unpack("=I", buffer[:4])
        if len(buffer) < 4 + size:
            break
        found.append(buffer[4:4 + size])
        buffer = buffer[4 + size:]
    return found, buffer


def frame(message):
    data = json.dumps(message).encode()
    return struct.pack("=I", len(data)) + data


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def answer_file(folder, name, value):
    temporary = os.path.join(folder, name + ".json.part")
    with open(temporary, "w") as out:
        json.dump(value, out)
    os.replace(temporary, os.path.join(folder, name + ".json"))


def main():
    folder, program = sys.argv[1], sys.argv[2:]
    host = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    control_path = os.path.join(folder, "control")
    control = os.open(control_path, os.O_RDWR | os.O_NONBLOCK)  # held open: never at its end
    browser_in, browser_out = sys.stdin.fileno(), sys.stdout.fileno()
    host_in, host_out = host.stdin.fileno(), host.stdout.fileno()

    from_browser = from_host = control_text = b""
    calls = {}       # the host's calls waiting for their answer: number -> (method, part, start)
    counts = {"fill": {}, "capture": {}}  # answered calls by part and method
    page_ms = {"fill": 0.0, "capture": 0.0}
    posts = set()    # form posts handed to the host and not answered yet, by request id
    captures = 0
    loads = 0
    parts = {}       # the host's messages sent in parts, by id
    tab = None
    trip = None      # a round-trip measurement under way
    next_own = FIRST_OWN_ID

    trace = open(os.path.join(folder, "trace.log"), "a", buffering=1)

    def note(direction, message):
        if isinstance(message, dict):
            what = message.get("method") or ("reply" if "reply" in message else "answer")
            trace.write("%.3f %s %s %s\n" % (time.monotonic(), direction, what,
                                                message.get("id", message.get("call", message.get("reply")))))

    def seen_from_host(message):
        nonlocal tab
        if isinstance(message, dict) and "part" in message:
            got = parts.setdefault(message.get("id"), {})
            got[message["part"]] = message.get("data", "")
            if len(got) < message.get("parts", 0):
                return
            del parts[message.get("id")]
            message = json.loads("".join(got[k] for k in sorted(got)))
        if isinstance(message, dict) and isinstance(message.get("call"), int):
            part = "capture" if posts else "fill"
            calls[message["call"]] = (message.get("method"), part, time.monotonic())
            tab = message.get("tab", tab)
        elif isinstance(message, dict) and message.get("id") in posts:
            posts.discard(message.get("id"))

    def start_leg():
        nonlocal next_own
        trip["id"] = next_own
        next_own += 1
        trip["started"] = trip["started"] or time.monotonic()
        if trip["leg"] == "host":
            write_all(host_in, frame({"id": trip["id"], "method": "isLocked", "args": []}))
        else:
            write_all(browser_out, frame({"call": trip["id"], "tab": tab, "method": "document", "args": {}}))

    def leg_done():
        nonlocal trip
        if trip["leg"] == "host":
            trip["leg"] = "page"
        else:
            trip["leg"] = "host"
            trip["done"] += 1
            if trip["done"] == 1 and not trip["warm"]:
                trip.update(warm=True, done=0, started=None)  # the first one only warms up
            elif trip["done"] == trip["count"]:
                answer_file(folder, "rt", {"ms": (time.monotonic() - trip["started"]) * 1000 / trip["count"],
                                           "count": trip["count"]})
                trip = None
                return
        start_leg()

    while True:
        ready, _, _ = select.select([browser_in, host_out, control], [], [])
        if browser_in in ready:
            data = os.read(browser_in, 1 << 20)
            if not data:
                break
            from_browser += data
            found, from_browser = frames(from_browser)
            for raw in found:
                message = json.loads(raw)
                note(">host", message)
                if trip and message.get("reply") == trip["id"]:
                    leg_done()
                    continue
                if isinstance(message, dict) and message.get("reply") in calls:
                    method, part, start = calls.pop(message["reply"])
                    counts[part][method] = counts[part].get(method, 0) + 1
                    page_ms[part] += (time.monotonic() - start) * 1000
                args = message.get("args") if isinstance(message, dict) else None
                if (message.get("method") == "StateChange" and isinstance(args, list) and len(args) > 1
                        and isinstance(args[1], dict) and args[1].get("method") == "POST"):
                    posts.add(message.get("id"))
                    captures += 1
                elif message.get("method") == "StateChange" and isinstance(args, list) and len(args) > 1 \
                        and args[1] is None:
                    loads += 1  # a load of the top document ended
                write_all(host_in, struct.pack("=I", len(raw)) + raw)
        if host_out in ready:
            data = os.read(host_out, 1 << 20)
            if not data:
                break
            from_host += data
            found, from_host = frames(from_host)
            for raw in found:
                message = json.loads(raw)
                note("<host", message)
                if trip and isinstance(message, dict) and message.get("id") == trip["id"]:
                    leg_done()
                    continue
                seen_from_host(message)
                write_all(browser_out, struct.pack("=I", len(raw)) + raw)
        if control in ready:
            data = os.read(control, 4096)
            if not data:
                os.close(control)
                control = os.open(control_path, os.O_RDWR | os.O_NONBLOCK)  # held open: never at its end
                continue
            control_text += data
            while b"\n" in control_text:
                line, control_text = control_text.split(b"\n", 1)
                words = line.decode().split()
                if words == ["stats"]:
                    answer_file(folder, "stats", {"calls": counts, "page_ms": page_ms, "captures": captures,
                                                  "loads": loads})
                elif len(words) == 2 and words[0] == "rt" and tab is not None and trip is None:
                    trip = {"count": int(words[1]), "done": 0, "leg": "host", "warm": False, "started": None}
                    start_leg()
    host.stdin.close()
    host.wait()


if __name__ == "__main__":
    main()
