"""A tiny DICOM archive of the tests' own: it takes associations on 127.0.0.1:PORT, accepts every
presentation context in the first transfer syntax it is offered, and answers every C-STORE with
STATUS, as a real archive answering a warning (which Orthanc never does) would.

    status_archive.py PORT STATUS EVENTS

STATUS is a number (0xB000). EVENTS is a file that gets one line per event, flushed as it comes:
"listening" once the port takes connections, then "association CALLING CALLED", "store SOP-UID"
and "release"."""

import socket
import struct
import sys

APPLICATION_CONTEXT = b"1.2.840.10008.3.1.1.1"
IMPLEMENTATION_UID = b"1.2.826.0.1.3680043.10.1234.10"


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_pdu(connection):
    head = read_exactly(connection, 6)
    if head is None:
        return None, None
    kind, length = head[0], struct.unpack(">I", head[2:6])[0]
    return kind, read_exactly(connection, length)


def items(data):
    while len(data) >= 4:
        kind, length = data[0], struct.unpack(">H", data[2:4])[0]
        yield kind, data[4:4 + length]
        data = data[4 + length:]


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def associate_ac(request):
    contexts = b""
    for kind, body in items(request[68:]):
        if kind != 0x20:
            continue
        syntaxes = [sub for sub_kind, sub in items(body[4:]) if sub_kind == 0x40]
        contexts += item(0x21, bytes([body[0], 0, 0, 0]) + item(0x40, syntaxes[0]))
    # GDCM takes the version name for granted, as DCMTK and Orthanc send one.
    user = (item(0x51, struct.pack(">I", 16384)) + item(0x52, IMPLEMENTATION_UID)
            + item(0x55, b"STATUS_ARCHIVE"))
    body = (request[0:2] + b"\0\0" + request[4:36] + bytes(32) + item(0x10, APPLICATION_CONTEXT)
            + contexts + item(0x50, user))
    return pdu(0x02, body)


def elements(data):
    """The elements of an implicit little endian command set, by tag."""
    found = {}
    while len(data) >= 8:
        group, element, length = struct.unpack("<HHI", data[:8])
        found[(group, element)] = data[8:8 + length]
        data = data[8 + length:]
    return found


def element(tag_element, value):
    return struct.pack("<HHI", 0, tag_element, len(value)) + value


def uid(value):
    return value + b"\0" if len(value) % 2 else value


def store_response(command, status):
    body = (element(0x0002, uid(command[(0, 0x0002)].rstrip(b"\0")))
            + element(0x0100, struct.pack("<H", 0x8001))
            + element(0x0120, command[(0, 0x0110)])
            + element(0x0800, struct.pack("<H", 0x0101))
            + element(0x0900, struct.pack("<H", status))
            + element(0x1000, uid(command[(0, 0x1000)].rstrip(b"\0"))))
    return element(0x0000, struct.pack("<I", len(body))) + body


def serve(connection, status, events):
    command = b""
    in_data = False
    context = 1
    while True:
        kind, body = read_pdu(connection)
        if kind is None:
            return
        if kind == 0x01:
            calling = body[20:36].decode().strip()
            called = body[4:20].decode().strip()
            events(f"association {calling} {called}")
            connection.sendall(associate_ac(body))
        elif kind == 0x04:
            while len(body) >= 6:
                length = struct.unpack(">I", body[:4])[0]
                context, header = body[4], body[5]
                fragment = body[6:4 + length]
                body = body[4 + length:]
                if header & 1:
                    command += fragment
                    if header & 2:
                        in_data = True
                elif header & 2 and in_data:
                    found = elements(command)
                    events("store " + found[(0, 0x1000)].rstrip(b"\0").decode())
                    answer = store_response(found, status)
                    connection.sendall(pdu(0x04, struct.pack(">IBB", len(answer) + 2, context, 3)
                                           + answer))
                    command, in_data = b"", False
        elif kind == 0x05:
            events("release")
            connection.sendall(pdu(0x06, bytes(4)))
            return
        else:
            return


def main():
    port, status, events_path = int(sys.argv[1]), int(sys.argv[2], 0), sys.argv[3]
    with open(events_path, "a", buffering=1) as log:
        def events(line):
            log.write(line + "\n")

        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(8)
        events("listening")
        while True:
            connection, _ = listener.accept()
            with connection:
                try:
                    serve(connection, status, events)
                except (OSError, KeyError, IndexError, UnicodeDecodeError):
                    pass


main()
