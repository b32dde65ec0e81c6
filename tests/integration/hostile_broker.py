#!/usr/bin/env python3
"""A scripted hostile MQTT 3.1 broker for the integration tests.

Listens on 127.0.0.1 (--port, or a free port when 0) and prints "PORT <n>" once
it does. The first connection plays the chosen --scenario; every later one is an
honest session: CONNACK 0, a SUBACK granting what was asked, then one QoS 1
PUBLISH to /velum with the payload "back after <scenario>", answering PINGREQ
and the QoS 2 exchange as a broker should. A scenario that leaves a QoS 2 message
held by the client sends, instead, a QoS 2 PUBLISH on the held identifier.

Everything seen is printed as one line "<seconds> <connection> <event> [detail]",
seconds counted from the start:
  open                     a connection was accepted
  recv <TYPE> [id]         a complete packet from the client
  hold / act               the scenario is ready, and its hostile part begins
  sent ...                 how much of a stream, drip or flood went out
  closed                   the client ended the connection (or reset it)
  hangup                   the broker ended it
With --go FILE the first connection waits at "hold" until FILE exists, so that
the test can take its measurements before the hostile part. The broker stops
by itself after --lifetime seconds.
"""
import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from mqtt_frames import FrameReader, remaining_length  # noqa: E402
from mqtt_frames import packet as frame  # noqa: E402

START = time.monotonic()
LOG_LOCK = threading.Lock()

TYPES = ["BROKERCONNECT", "CONNECT", "CONNACK", "PUBLISH", "PUBACK", "PUBREC", "PUBREL", "PUBCOMP",
         "SUBSCRIBE", "SUBACK", "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT", "Reserved15"]
# The largest remaining length the four length bytes can carry: 256 MiB - 1.
MAX_REMAINING = 268435455
TOPIC = "/velum"
STREAM_CHUNK = b"\0" * (1 << 20)
# A link of at most 32 KB/s: a notice of 1 MiB takes over 30 s, longer than the
# client's ping and response deadline together (17.5 s).
SLOW_BYTES_PER_TENTH = 3200
SLOW_PAYLOAD = b"slow link " + b"." * (1024 * 1024 - 10)
# How long a scenario waits for the client before giving up on it.
CLIENT_WAIT = 60.0
# The flood: QoS 2 messages of 16 KiB, at most twice the client's 64 MiB held bound.
FLOOD_PAYLOAD = b"f" * (16 * 1024)
FLOOD_COUNT = 8192
GARBAGE_SEED = 1
# The QoS 2 message the client holds across a reconnection: taken up to its PUBREC, never released.
HELD_ID = 7
HELD_PAYLOAD = b"held"


def log(conn, event, *details):
    line = "%.3f %d %s" % (time.monotonic() - START, conn, " ".join([event] + [str(d) for d in details]))
    with LOG_LOCK:
        print(line, flush=True)


def packet(kind, body=b"", flags=0):
    return frame((TYPES.index(kind) << 4) | flags, body)


def with_id(kind, packet_id, flags=0):
    return packet(kind, struct.pack(">H", packet_id), flags)


def publish_head(qos, packet_id, payload_size, dup=False):
    """The fixed header, topic and identifier of a PUBLISH to /velum whose payload follows."""
    variable = struct.pack(">H", len(TOPIC)) + TOPIC.encode() + (struct.pack(">H", packet_id) if qos else b"")
    first = 0x30 | (0x08 if dup else 0) | (qos << 1)
    return bytes([first]) + remaining_length(len(variable) + payload_size) + variable


def publish(qos, packet_id, payload, dup=False):
    return publish_head(qos, packet_id, len(payload), dup) + payload


class Closed(Exception):
    pass


class Peer:
    """One client connection: a reader thread that logs and (while answering)
    answers each packet, and sends from the scenario under one lock."""

    def __init__(self, sock, conn):
        self.sock = sock
        self.conn = conn
        self.answering = True
        self.granted = threading.Event()
        self.ended = threading.Event()
        self.end_lock = threading.Lock()
        self.send_lock = threading.Lock()
        self.seen = set()
        self.seen_changed = threading.Condition()
        threading.Thread(target=self.read_loop, daemon=True).start()

    def end(self, event):
        with self.end_lock:
            if not self.ended.is_set():
                self.ended.set()
                log(self.conn, event)
        with self.seen_changed:
            self.seen_changed.notify_all()

    def hang_up(self):
        self.end("hangup")
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def send(self, data):
        if self.ended.is_set():
            raise Closed()
        try:
            with self.send_lock:
                self.sock.sendall(data)
        except OSError:
            self.end("closed")
            raise Closed()

    def read_loop(self):
        reader = FrameReader()
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    raise Closed()
                for header, body in reader.feed(data):
                    self.received(TYPES[header >> 4], body)
        except (Closed, OSError, ValueError):
            self.end("closed")

    def received(self, kind, body):
        # Everything a listening client sends, but CONNECT, starts with its identifier, if any.
        packet_id = struct.unpack(">H", body[:2])[0] if len(body) >= 2 and kind != "CONNECT" else None
        log(self.conn, "recv", kind, *([] if packet_id is None else [packet_id]))
        with self.seen_changed:
            self.seen.add(kind)
            self.seen_changed.notify_all()
        if self.answering:
            try:
                self.answer(kind, packet_id, body)
            except Closed:
                pass

    def answer(self, kind, packet_id, body):
        if kind == "SUBSCRIBE":
            # One granted QoS per filter: each filter is a string and a QoS byte.
            granted, at = bytearray(), 2
            while at + 2 < len(body):
                at += 2 + struct.unpack(">H", body[at:at + 2])[0]
                granted.append(body[at] & 3)
                at += 1
            self.send(packet("SUBACK", struct.pack(">H", packet_id) + bytes(granted)))
            self.granted.set()
        elif kind == "PINGREQ":
            self.send(packet("PINGRESP"))
        elif kind == "PUBREC":
            self.send(with_id("PUBREL", packet_id, 0x02))
        elif kind == "PUBREL":
            self.send(with_id("PUBCOMP", packet_id))

    def wait_for(self, kind):
        """True once a packet of `kind` has arrived; False if the link ended first."""
        deadline = time.monotonic() + CLIENT_WAIT
        with self.seen_changed:
            while kind not in self.seen:
                left = deadline - time.monotonic()
                if self.ended.is_set() or left <= 0:
                    return False
                self.seen_changed.wait(left)
        return True

    def wait_for_subscription(self):
        if not self.granted.wait(CLIENT_WAIT):
            raise Closed()

    def wait_until_ended(self):
        self.ended.wait(CLIENT_WAIT)


def hold(peer, go_file):
    log(peer.conn, "hold")
    deadline = time.monotonic() + CLIENT_WAIT
    while go_file and not os.path.exists(go_file):
        if time.monotonic() > deadline or peer.ended.is_set():
            raise Closed()
        time.sleep(0.01)
    log(peer.conn, "act")


def logged_in(peer, go_file):
    """CONNACK 0, the client's SUBSCRIBE answered, then hold."""
    peer.send(packet("CONNACK", b"\0\0"))
    peer.wait_for_subscription()
    hold(peer, go_file)


def stream(peer, head, body_size):
    """Sends head and body_size zero bytes at full speed; logs how much went out."""
    sent = 0
    try:
        peer.send(head)
        sent = len(head)
        while sent < len(head) + body_size:
            chunk = STREAM_CHUNK[:len(head) + body_size - sent]
            peer.send(chunk)
            sent += len(chunk)
    finally:
        log(peer.conn, "sent", sent, "bytes")


def drip(peer, go_file):
    # The PUBLISH would take over a minute to arrive whole.
    logged_in(peer, go_file)
    peer.answering = False
    data = publish(0, 0, b"dripped " + b"." * 64)
    sent = 0
    try:
        for byte in data:
            peer.send(bytes([byte]))
            sent += 1
            if peer.ended.wait(1.0):
                break
    except Closed:
        pass
    log(peer.conn, "sent", sent, "of", len(data), "bytes")


def slow_link(peer, go_file):
    logged_in(peer, go_file)
    # One TCP stream: the broker's answers queue behind the message.
    peer.answering = False
    data = publish(1, 7, SLOW_PAYLOAD)
    sent = 0
    try:
        while sent < len(data):
            chunk = data[sent:sent + SLOW_BYTES_PER_TENTH]
            peer.send(chunk)
            sent += len(chunk)
            if peer.ended.wait(0.1):
                break
        peer.answering = True
        if "PINGREQ" in peer.seen:
            peer.send(packet("PINGRESP"))
    except Closed:
        pass
    log(peer.conn, "sent", sent, "of", len(data), "bytes")


def connack_never_completes(peer, go_file):
    peer.answering = False
    hold(peer, go_file)
    peer.send(packet("CONNACK", b"\0\0")[:-1])


def oversize_publish(qos):
    def play(peer, go_file):
        logged_in(peer, go_file)
        payload_size = MAX_REMAINING - (2 + len(TOPIC) + 2)
        stream(peer, publish_head(qos, 7, payload_size), payload_size)
        if peer.wait_for("PUBACK" if qos == 1 else "PUBCOMP"):
            peer.send(publish(1, 8, b"back after the large message"))
    return play


def oversize_acknowledgement(peer, go_file):
    logged_in(peer, go_file)
    stream(peer, bytes([TYPES.index("SUBACK") << 4]) + remaining_length(MAX_REMAINING), MAX_REMAINING)


def fifth_length_byte(peer, go_file):
    # A PUBLISH whose remaining length goes on past the four bytes MQTT allows.
    logged_in(peer, go_file)
    peer.send(b"\x30\xff\xff\xff\xff\x01" + publish(0, 0, b"after a length that never ends")[1:])


def unreleased_qos2_flood(peer, go_file):
    logged_in(peer, go_file)
    peer.answering = False
    sent = 0
    try:
        for packet_id in range(1, FLOOD_COUNT + 1):
            peer.send(publish(2, packet_id, FLOOD_PAYLOAD))
            sent += 1
    except Closed:
        pass
    log(peer.conn, "sent", sent, "publishes")


def publish_before_connack(peer, go_file):
    hold(peer, go_file)
    peer.send(publish(1, 3, b"before the login") + packet("CONNACK", b"\0\0"))


def connack_flood(peer, go_file):
    hold(peer, go_file)
    peer.send(packet("CONNACK", b"\0\0") * 1000)


def garbage(peer, go_file):
    logged_in(peer, go_file)
    peer.answering = False
    try:
        peer.send(random.Random(GARBAGE_SEED).randbytes(64 * 1024))
    except Closed:
        pass
    log(peer.conn, "sent", "garbage")


def close_mid_packet(peer, go_file):
    logged_in(peer, go_file)
    data = publish(1, 5, b"half a packet, never finished")
    peer.send(data[:len(data) // 2])
    time.sleep(0.2)
    peer.hang_up()


def unknown_acknowledgements(peer, go_file):
    logged_in(peer, go_file)
    peer.send(with_id("PUBACK", 901) + with_id("PUBREC", 902) + with_id("PUBREL", 903, 0x02) +
              with_id("PUBCOMP", 904) + packet("SUBACK", struct.pack(">H", 905) + b"\x01") +
              with_id("UNSUBACK", 906))
    # The client's answers to PUBREC and PUBREL come before the message.
    if peer.wait_for("PUBREL") and peer.wait_for("PUBCOMP"):
        peer.send(publish(1, 9, b"back after the unknown acknowledgements"))


def held_qos2(peer, go_file):
    logged_in(peer, go_file)
    peer.answering = False
    peer.send(publish(2, HELD_ID, HELD_PAYLOAD))
    if peer.wait_for("PUBREC"):
        peer.hang_up()


def reused_held_identifier(dup, payload):
    """After held_qos2, a QoS 2 PUBLISH on the held identifier: without DUP from a broker that lost
    its state and reuses the identifier, with DUP a resend. Released once the client takes it."""
    def rejoined(peer, _scenario):
        peer.send(packet("CONNACK", b"\0\0"))
        peer.wait_for_subscription()
        peer.send(publish(2, HELD_ID, payload, dup))
    return rejoined


SCENARIOS = {
    "drip": drip,
    "slow-link": slow_link,
    "connack-never-completes": connack_never_completes,
    "oversize-publish-qos1": oversize_publish(1),
    "oversize-publish-qos2": oversize_publish(2),
    "oversize-acknowledgement": oversize_acknowledgement,
    "fifth-length-byte": fifth_length_byte,
    "unreleased-qos2-flood": unreleased_qos2_flood,
    "publish-before-connack": publish_before_connack,
    "connack-flood": connack_flood,
    "garbage": garbage,
    "close-mid-packet": close_mid_packet,
    "unknown-acknowledgements": unknown_acknowledgements,
    "reused-qos2-identifier": held_qos2,
    "resent-qos2-publish": held_qos2,
}
# What a later connection plays in place of the honest session.
REJOINED = {
    "reused-qos2-identifier": reused_held_identifier(False, b"new on the held identifier"),
    "resent-qos2-publish": reused_held_identifier(True, b"resent with other bytes"),
}


def honest(peer, scenario):
    peer.send(packet("CONNACK", b"\0\0"))
    peer.wait_for_subscription()
    peer.send(publish(1, 1, ("back after " + scenario).encode()))


def serve(sock, conn, args):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    peer = Peer(sock, conn)
    try:
        if not peer.wait_for("CONNECT"):
            return
        if conn == 1:
            SCENARIOS[args.scenario](peer, args.go)
        else:
            REJOINED.get(args.scenario, honest)(peer, args.scenario)
        peer.wait_until_ended()
    except Closed:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--go", help="the first connection holds until this file exists")
    parser.add_argument("--lifetime", type=float, default=150.0)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    conn = 0
    while True:
        sock, _ = server.accept()
        conn += 1
        log(conn, "open")
        threading.Thread(target=serve, args=(sock, conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
