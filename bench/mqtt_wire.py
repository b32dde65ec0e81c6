"""MQTT 3.1 on a loopback socket for the benchmarks, in the standard library only:
decoded packets (the framing is tests/support/mqtt_frames.py), a publisher with a
persistent session that survives broker restarts, and a recorder that forwards a client's connections to a broker byte for byte and
logs every whole packet in both directions. Nothing here judges what it sees.
"""
import collections
import os
import selectors
import socket
import sys
import threading
import time

# The framing is shared with the tests' scripted brokers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from mqtt_frames import (CONNACK, CONNECT, DISCONNECT, PINGREQ, PINGRESP, PUBACK, PUBCOMP,  # noqa: E402,F401
                         PUBLISH, PUBREC, PUBREL, SUBACK, SUBSCRIBE, FrameReader, packet, string)

KIND_NAMES = {CONNECT: "CONNECT", CONNACK: "CONNACK", PUBLISH: "PUBLISH", PUBACK: "PUBACK", PUBREC: "PUBREC",
              PUBREL: "PUBREL", PUBCOMP: "PUBCOMP", SUBSCRIBE: "SUBSCRIBE", SUBACK: "SUBACK", PINGREQ: "PINGREQ",
              PINGRESP: "PINGRESP", DISCONNECT: "DISCONNECT"}


def pubrel(mid):
    return packet((PUBREL << 4) | 0x02, mid.to_bytes(2, "big"))


class Packet(collections.namedtuple("Packet", "kind dup qos mid payload code")):
    """One decoded packet; payload only for PUBLISH, code only for CONNACK."""

    @staticmethod
    def decode(header, body):
        kind = header >> 4
        if kind == PUBLISH:
            qos = (header >> 1) & 3
            topic_end = 2 + int.from_bytes(body[:2], "big")
            mid = int.from_bytes(body[topic_end:topic_end + 2], "big") if qos else 0
            return Packet(kind, (header >> 3) & 1, qos, mid, body[topic_end + (2 if qos else 0):], None)
        if kind in (PUBACK, PUBREC, PUBREL, PUBCOMP):
            return Packet(kind, 0, 0, int.from_bytes(body[:2], "big"), None, None)
        if kind == CONNACK:
            return Packet(kind, 0, 0, 0, None, body[1] if len(body) > 1 else None)
        return Packet(kind, 0, 0, 0, None, None)

    def number(self):
        """The message's number, or None for a payload that is not one."""
        return int(self.payload) if self.payload is not None and self.payload.isdigit() else None


# --- the publisher -----------------------------------------------------------

class Publisher(threading.Thread):
    """Publishes the numbers 1..count at one QoS with a persistent session, each
    acknowledged once, through any number of lost connections. Sends only up to
    the number its owner has granted."""

    def __init__(self, port, topic, qos, count, client_id, window):
        super().__init__(daemon=True)
        self.port, self.topic, self.qos, self.count, self.client_id = port, topic, qos, count, client_id
        # mosquitto acknowledges and drops, unsaid, a QoS 1 or 2 PUBLISH over its in-flight limit.
        self.window = window
        self.granted = 0
        self.sent = 0           # numbers 1..sent have had their first PUBLISH
        self.pending = {}       # number -> PUBLISH (awaiting PUBREC/PUBACK) or PUBREL (awaiting PUBCOMP)
        self.completed = 0
        self.sent_at = {}       # number -> when its first PUBLISH went out
        self.acked_at = {}      # number -> when its exchange completed
        self.sessions = 0
        self.resent = 0         # DUP PUBLISHes and repeated PUBRELs after reconnects
        self.error = None
        self.stopping = False

    def grant(self, upto):
        self.granted = min(self.count, max(self.granted, upto))

    def publish_packet(self, number, dup):
        header = (PUBLISH << 4) | (self.qos << 1) | (0x08 if dup else 0)
        return packet(header, string(self.topic.encode()) + number.to_bytes(2, "big") + str(number).encode())

    def run(self):
        try:
            while not self.stopping and self.completed < self.count:
                try:
                    sock = socket.create_connection(("127.0.0.1", self.port), 1)
                except OSError:
                    time.sleep(0.02)
                    continue
                try:
                    self.session(sock)
                except (OSError, ConnectionError):
                    pass
                finally:
                    sock.close()
        except Exception as error:  # the owner reads it and decides
            self.error = error

    def session(self, sock):
        sock.settimeout(5)
        body = string(b"MQIsdp") + bytes([3, 0x00]) + (0).to_bytes(2, "big") + string(self.client_id.encode())
        sock.sendall(packet(CONNECT << 4, body))
        reader = FrameReader()
        frames = []
        while not frames:
            data = sock.recv(4096)
            if not data:
                raise ConnectionError("closed before CONNACK")
            frames = [Packet.decode(*frame) for frame in reader.feed(data)]
        if frames[0].kind != CONNACK or frames[0].code != 0:
            raise ConnectionError("login refused: %r" % (frames[0],))
        self.sessions += 1
        out = bytearray()
        for number in sorted(self.pending):
            out += self.publish_packet(number, True) if self.pending[number] == PUBLISH else pubrel(number)
            self.resent += 1
        for p in frames[1:]:
            out += self.handle(p)
        with selectors.DefaultSelector() as selector:
            selector.register(sock, selectors.EVENT_READ)
            while not self.stopping:
                while self.sent < self.granted and len(self.pending) < self.window:
                    self.sent += 1
                    self.pending[self.sent] = PUBLISH
                    self.sent_at[self.sent] = time.monotonic()
                    out += self.publish_packet(self.sent, False)
                if out:
                    sock.sendall(out)
                    out = bytearray()
                if self.completed == self.count:
                    sock.sendall(packet(DISCONNECT << 4))
                    return
                if selector.select(0.005):
                    data = sock.recv(65536)
                    if not data:
                        raise ConnectionError("closed by the broker")
                    for frame in reader.feed(data):
                        out += self.handle(Packet.decode(*frame))

    def handle(self, p):
        if p.kind == PUBACK and self.pending.get(p.mid) == PUBLISH and self.qos == 1:
            self.complete(p.mid)
        elif p.kind == PUBREC:
            # Answered whatever the state: a PUBREC asks for its PUBREL.
            if self.pending.get(p.mid) == PUBLISH:
                self.pending[p.mid] = PUBREL
            return pubrel(p.mid)
        elif p.kind == PUBCOMP and self.pending.get(p.mid) == PUBREL:
            self.complete(p.mid)
        return b""

    def complete(self, number):
        del self.pending[number]
        self.acked_at[number] = time.monotonic()
        self.completed += 1


# --- the recorder between listener and broker --------------------------------

class Link:
    """One connection of the listener, forwarded to one connection to the broker."""

    def __init__(self, number, client, broker):
        self.number = number
        self.client, self.broker = client, broker
        self.from_broker, self.from_client = FrameReader(), FrameReader()
        self.online = False
        self.publishes = 0      # PUBLISH packets that reached the listener on this link
        self.highest = 0        # the highest number among them
        self.completed = 0      # exchanges the listener finished on this link (PUBACK, PUBCOMP)
        self.open = set()       # identifiers whose exchange the listener has not finished
        self.last = None        # (direction, kind) of its latest packet


class WireRecorder(threading.Thread):
    """Forwards the listener's connections to the broker byte for byte and records
    every whole packet written to the listener's socket ("in") and every whole
    packet the listener sent ("out")."""

    def __init__(self, broker_port):
        super().__init__(daemon=True)
        self.broker_port = broker_port
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.events = []        # (time, link number, "in"/"out", Packet)
        self.links = 0
        self.current = None     # the link whose login the broker accepted, while it lasts
        self.highest = 0        # the highest number that reached the listener
        self.online_times = []  # when each accepted login reached the listener
        self.error = None
        self.stopping = False
        # A test of a link after each read; once true, nothing more is forwarded until the
        # owner clears holding, so that a fault can fall right after a chosen packet.
        self.hold_when = None
        self.holding = False

    def idle_for(self, seconds):
        """The listener is online, has no exchange open and its link has been silent for seconds."""
        link = self.online_link()
        return (link is not None and not link.open and bool(self.events)
                and time.monotonic() - self.events[-1][0] > seconds)

    def online_link(self):
        link = self.current
        return link if link is not None and link.online else None

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.server, selectors.EVENT_READ)
        try:
            while not self.stopping:
                if self.holding:
                    time.sleep(0.001)
                    continue
                for key, _ in selector.select(0.05):
                    if key.fileobj is self.server:
                        self.accept(selector)
                    else:
                        link, side = key.data
                        self.pump(selector, link, side)
                        if self.hold_when is not None and self.hold_when(link):
                            self.holding = True
                            break
        except Exception as error:  # the owner reads it and decides
            self.error = error

    def accept(self, selector):
        client, _ = self.server.accept()
        try:
            broker = socket.create_connection(("127.0.0.1", self.broker_port), 1)
        except OSError:
            client.close()  # the broker is down: the listener sees its connection end at once
            return
        self.links += 1
        link = Link(self.links, client, broker)
        selector.register(client, selectors.EVENT_READ, (link, "client"))
        selector.register(broker, selectors.EVENT_READ, (link, "broker"))

    def end_side(self, selector, link, side):
        sock = link.broker if side == "broker" else link.client
        selector.unregister(sock)
        sock.close()
        if side == "broker":
            link.broker = None
            link.online = False
            if link.client is not None:
                # What was forwarded stays readable; then the listener reads the end.
                try:
                    link.client.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
        else:
            link.client = None
            link.online = False
            if link.broker is not None:
                self.end_side(selector, link, "broker")

    def pump(self, selector, link, side):
        sock = link.broker if side == "broker" else link.client
        if sock is None:
            return  # ended earlier in this round of the selector, by a failed write to it
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.end_side(selector, link, side)
            return
        if side == "broker":
            if link.client is None:
                return
            try:
                link.client.sendall(data)
            except OSError:
                self.end_side(selector, link, "client")
                return
            for frame in link.from_broker.feed(data):
                self.record_in(link, Packet.decode(*frame))
        else:
            if link.broker is not None:
                try:
                    link.broker.sendall(data)
                except OSError:
                    self.end_side(selector, link, "broker")
            for frame in link.from_client.feed(data):
                self.record_out(link, Packet.decode(*frame))

    def record_in(self, link, p):
        self.events.append((time.monotonic(), link.number, "in", p))
        link.last = ("in", p.kind)
        if p.kind == CONNACK and p.code == 0:
            link.online = True
            self.current = link
            self.online_times.append(time.monotonic())
        elif p.kind == PUBLISH:
            link.publishes += 1
            link.highest = max(link.highest, p.number() or 0)
            self.highest = max(self.highest, link.highest)
            if p.qos:
                link.open.add(p.mid)
        elif p.kind == PUBREL:
            link.open.add(p.mid)

    def record_out(self, link, p):
        self.events.append((time.monotonic(), link.number, "out", p))
        link.last = ("out", p.kind)
        if p.kind in (PUBACK, PUBCOMP):
            link.completed += 1
            link.open.discard(p.mid)
