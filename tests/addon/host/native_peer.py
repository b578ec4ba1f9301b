"""A browser's side of native messaging, spoken to the real host program.

Usage: native_peer.py HOST CONFIG. Prints one line per failed check and "OK"
when every check passed; always exits 0 so the caller sees the lines.
"""
import json
import os
import struct
import subprocess
import sys
import time

HOST, CONFIG = sys.argv[1], json.load(open(sys.argv[2]))
ORIGIN = "chrome-extension://kjeejfganfgleemendacelnikidagnlf/"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def start(args):
    return subprocess.Popen([HOST] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)


def frame(payload):
    data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
    return struct.pack("=I", len(data)) + data


def read_frame(proc):
    head = proc.stdout.read(4)
    if len(head) < 4:
        return None, 0
    (n,) = struct.unpack("=I", head)
    return json.loads(proc.stdout.read(n)), n


def call(proc, id, method, *args):
    proc.stdin.write(frame({"id": id, "method": method, "args": list(args)}))
    proc.stdin.flush()
    return reply(proc, id)


def reply(proc, id):
    message, size = read_frame(proc)
    check(size < 1024 * 1024, "a frame of %d bytes" % size)
    if message is not None and "part" in message:
        parts = [message]
        while len(parts) < message["parts"]:
            part, size = read_frame(proc)
            check(size < 1024 * 1024, "a part of %d bytes" % size)
            parts.append(part)
        check([p["part"] for p in parts] == list(range(message["parts"])), "parts out of order")
        message = json.loads("".join(p["data"] for p in parts))
    check(message is not None and message.get("id") == id, "reply id %r for %r" % (message, id))
    return message


# Callers other than our extension get one refusal and nothing else.
for args in (["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"],
             ["/tmp/manifest.json", "evil@example.com"], []):
    p = start(args)
    p.stdin.write(frame({"id": 1, "method": "isLocked", "args": []}))
    p.stdin.close()
    message, _ = read_frame(p)
    check(message is not None and "error" in message and "result" not in message, "refusal %r" % (args,))
    rest = p.stdout.read()
    check(rest == b"", "more after the refusal for %r" % (args,))
    check(p.wait(120) == 1, "exit code %r for %r" % (p.returncode, args))

p = start([ORIGIN])
# Broken requests get errors and the host goes on.
p.stdin.write(frame(b"{not json"))
p.stdin.flush()
m, _ = read_frame(p)
check(m == {"id": None, "error": m.get("error")} and m.get("error"), "bad json: %r" % m)
p.stdin.write(frame({"method": "isLocked"}))
p.stdin.flush()
m, _ = read_frame(p)
check(m.get("id") is None and "error" in m, "no id: %r" % m)
check(call(p, 1, "nope") == {"id": 1, "error": "no such method"}, "unknown method")
p.stdin.write(frame({"id": 2, "method": "isLocked", "args": {}}))
p.stdin.flush()
check("error" in reply(p, 2), "arguments not a list")
check(call(p, 3, "isLocked") == {"id": 3, "result": True}, "locked at start")

# Requests arrive in any pieces: two in one write, one byte by byte.
p.stdin.write(frame({"id": 4, "method": "isLocked", "args": []}) + frame({"id": 5, "method": "hotKeys", "args": []}))
p.stdin.flush()
check(reply(p, 4)["result"] is True, "first of two")
check(reply(p, 5)["result"] == {"openPopupKey": {"key": "L", "keyCode": 76, "shiftKey": "Y", "ctrlKey": "Y"}},
      "hot key")
for byte in frame({"id": "six", "method": "isAutosubmitEnabled", "args": []}):
    p.stdin.write(bytes([byte]))
    p.stdin.flush()
check(reply(p, "six")["result"] in (True, False), "byte by byte")

# A message past the host's limit (a page's huge post, say) is answered with
# an error and passed over, in pieces as it comes; the next one is served.
huge = json.dumps({"id": 30, "method": "isLocked", "args": ["x" * (8 * 1024 * 1024)]}).encode()
p.stdin.write(struct.pack("=I", len(huge)))
for at in range(0, len(huge), 1 << 20):
    p.stdin.write(huge[at:at + (1 << 20)])
p.stdin.write(frame({"id": 31, "method": "isLocked", "args": []}))
p.stdin.flush()
m, _ = read_frame(p)
check(m is not None and m.get("id") is None and "too long" in m.get("error", ""), "too long: %r" % m)
check(reply(p, 31) == {"id": 31, "result": True}, "served after a message too long")

# The ten methods.
check(call(p, 7, "unlock", "wrong")["result"] is False, "wrong password")
check(call(p, 8, "unlock", "right")["result"] is True, "right password")
check(call(p, 9, "isLocked")["result"] is False, "unlocked")
listed = call(p, 10, "itemsOfType", "webforms", "https://www.bank.test/login")["result"]
check([i["title"] for i in listed] == ["Bank", "Big"], "listed %r" % listed)
check(call(p, 11, "itemsOfType", "webforms", "https://bank.test:x@evil.test/")["result"] == [], "evil host")
item = call(p, 12, "jsonForUuid", CONFIG["login"])["result"]
check(item["secureContents"]["fields"][1]["value"] == "s3cret", "secret read")
big = call(p, 13, "jsonForUuid", CONFIG["big"])["result"]
check(len(big["secureContents"]["fields"][1]["value"]) == 2 * 1024 * 1024, "big item whole")
check(call(p, 14, "jsonForUuid", "../../contents")["result"] == {}, "path in uuid")
check(call(p, 15, "enableAutosubmit", False)["result"] is None, "autosubmit off")
check(call(p, 16, "isAutosubmitEnabled")["result"] is False, "autosubmit read off")
call(p, 17, "enableAutosubmit", True)
check(call(p, 18, "isAutosubmitEnabled")["result"] is True, "autosubmit read on")
saved = {"uuid": CONFIG["save"], "typeName": "webforms.WebForm", "title": "From page",
         "secureContents": {"fields": [{"name": "u", "value": "zoe", "type": "T", "designation": "username"}]}}
check(call(p, 19, "saveObject", saved)["result"] is None, "save object")
check(call(p, 20, "saveObject", dict(saved, uuid="../escape"))["result"] is None, "save with a path")
check(call(p, 21, "autosave", {"location": "https://bank.test/"})["result"] is None, "autosave")
check(call(p, 22, "lock")["result"] is None, "lock")
check(call(p, 23, "isLocked")["result"] is True, "locked again")
check(call(p, 24, "jsonForUuid", CONFIG["login"])["result"] == {}, "locked: no secrets")

# The longest length there is: answered at once, and the browser leaving
# while its text is passed over ends the host cleanly.
p.stdin.write(struct.pack("=I", 0xFFFFFFFF) + b"{}")
p.stdin.flush()
m, _ = read_frame(p)
check(m is not None and "error" in m, "bad length answered")
p.stdin.close()
check(p.wait(120) == 0, "exit when the browser leaves during a long message: %r" % p.returncode)

# A browser that goes away ends the host cleanly.
q = start([ORIGIN])
q.stdin.close()
check(q.wait(120) == 0, "exit when the browser leaves: %r" % q.returncode)

# The browser starts a host for each connection: wrong passwords given to one
# slow down the others, and one that has tried nothing yet brings no free
# tries of its own. (All are up before the wrong tries, so the wait after
# them is not spent starting programs.)
#
# The wait runs on the boot clock and is kept in the vault's state file
# (CONFIG["throttle"]); the peer reads both, so it measures from the moment
# the wait began instead of guessing how fast the hosts run. A try whose
# answer came back before the wait could have ended must have been refused;
# on a machine so slow that the answer came later, one more wrong try starts
# a longer wait and the host is asked again.
def boot_ms():
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000)


def throttle_state():
    state = {}
    with open(CONFIG["throttle"]) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            state[name] = value
    return int(state.get("failures", 0)), int(state.get("notBefore", 0))


def wait_out():
    # Until the boot clock passes the end of the wait the hosts read.
    while boot_ms() <= throttle_state()[1]:
        time.sleep(0.05)


ids = iter(range(100, 10000))


def wrong_try(host):
    wait_out()
    check(call(host, next(ids), "unlock", "wrong")["result"] is False, "wrong password")
    return throttle_state()


def slowed_down(host, what):
    for _ in range(10):
        failures, not_before = wrong_try(first)
        while failures < 3:
            failures, not_before = wrong_try(first)
        result = call(host, next(ids), "unlock", "right")["result"]
        if boot_ms() < not_before:
            check(result is False, what)
            return
        if result is True:  # asked after the wait: the host opened the vault
            call(host, next(ids), "lock")
    check(False, what + ": never asked within the wait")


first, second, third = start([ORIGIN]), start([ORIGIN]), start([ORIGIN])
for proc, id in ((second, 30), (third, 29)):
    check(call(proc, id, "isLocked")["result"] is True, "host %d up" % id)
slowed_down(second, "slowed down in another host")
slowed_down(third, "slowed down in a host that never tried")
first.stdin.close()
check(first.wait(120) == 0, "first host ends")
wait_out()
check(call(third, 36, "unlock", "right")["result"] is True, "right password after the wait")
for proc in (second, third):
    proc.stdin.close()
    check(proc.wait(120) == 0, "host ends")

print("\n".join(failures) if failures else "OK")
