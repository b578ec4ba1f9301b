# A broker that takes every request and answers it as failed: for the client's
# fall-back. It speaks the window socket wire of platform/message_window.h.
import fcntl, os, socket, struct, sys

HEADER = struct.Struct('<IIQIIQqQII')
MAGIC, SEND, POST, RESULT, WM_COPYDATA = 0x574D4C51, 1, 2, 3, 0x4A
RECORD = 1648

runtime = sys.argv[1]
mutex = open(os.path.join(runtime, 'QuilletBroker.lock'), 'a')
fcntl.flock(mutex, fcntl.LOCK_SH)
windows = os.path.join(runtime, 'windows')
os.makedirs(windows, mode=0o700, exist_ok=True)
path = os.path.join(windows, 'TFrmQlBroker@%d.1' % os.getpid())
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(4)
print('ready', flush=True)


def read_exact(conn, n):
    data = b''
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise EOFError
        data += part
    return data


def read_frame(conn):
    header = HEADER.unpack(read_exact(conn, HEADER.size))
    return header, read_exact(conn, header[8])


def frame(kind, target, msg, lparam, data=b'', wparam=0):
    return HEADER.pack(MAGIC, kind, target, msg, 1 if data else 0, wparam, lparam, 0, len(data), 0) + data


answers = {1, 2} | set(range(7, 15))
try:
    while True:
        conn, _ = server.accept()
        try:
            while True:
                (magic, kind, target, msg, has_data, wparam, lparam, dtype, length, _), data = read_frame(conn)
                if kind == POST:
                    raise SystemExit(0)  # the close message
                result = 0
                if msg == WM_COPYDATA and len(data) == RECORD:
                    command, = struct.unpack_from('<i', data, 0)
                    if command in answers:
                        reply = bytearray(RECORD)
                        struct.pack_into('<iii', reply, 0, command, 1, 0)  # Count 1, P0 0: failed
                        conn.sendall(frame(SEND, wparam, WM_COPYDATA, 0, bytes(reply)))
                        read_frame(conn)
                    result = 1
                conn.sendall(frame(RESULT, target, 0, result))
        except EOFError:
            conn.close()
finally:
    os.unlink(path)
