"""MQTT 3.1 framing in the standard library only, shared by the tests' scripted brokers and the
benchmarks' clients: the remaining length, whole packets, strings, and a reader that cuts a
byte stream into packets. It never touches a socket.
"""

CONNECT, CONNACK, PUBLISH, PUBACK, PUBREC, PUBREL, PUBCOMP = 1, 2, 3, 4, 5, 6, 7
SUBSCRIBE, SUBACK, UNSUBSCRIBE, UNSUBACK, PINGREQ, PINGRESP, DISCONNECT = 8, 9, 10, 11, 12, 13, 14


def remaining_length(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def packet(header, body=b""):
    """A whole packet: its first header byte, the remaining length, the body."""
    return bytes([header]) + remaining_length(len(body)) + body


def string(data):
    return len(data).to_bytes(2, "big") + data


class FrameReader:
    """Cuts a byte stream into whole packets: (first header byte, body)."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        packets = []
        while len(self.buffer) >= 2:
            length, multiplier, index = 0, 1, 1
            while True:
                if index >= len(self.buffer):
                    return packets
                byte = self.buffer[index]
                length += (byte & 0x7F) * multiplier
                multiplier *= 128
                index += 1
                if not byte & 0x80:
                    break
                if index > 4:
                    raise ValueError("remaining length over four bytes")
            if len(self.buffer) < index + length:
                break
            packets.append((self.buffer[0], bytes(self.buffer[index:index + length])))
            del self.buffer[:index + length]
        return packets
