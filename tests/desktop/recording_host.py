#!/usr/bin/env python3
"""A browser host for tests: writes the arguments the browser started it with
and the first message the extension sends to the log named by its own file
name + ".log", then waits until the browser closes the connection."""
import json
import struct
import sys

log_path = __file__ + '.log'
with open(log_path, 'a') as log:
    log.write('args ' + json.dumps(sys.argv[1:]) + '\n')
    log.flush()
    header = sys.stdin.buffer.read(4)
    if len(header) == 4:
        (length,) = struct.unpack('=I', header)
        message = json.loads(sys.stdin.buffer.read(length))
        log.write('message ' + json.dumps(message) + '\n')
        log.flush()
sys.stdin.buffer.read()
