/* bench_floor_sub: the floor of bench/e2e. The least a subscriber can do: one blocking
 * socket, a login and a subscription written by hand (MQTT 3.1), then reads of up to
 * 64 KiB that only find packet boundaries, count PUBLISH packets and answer as their
 * QoS needs (PUBACK; PUBREC, then PUBCOMP for each PUBREL), all answers to one read in
 * one write. It prints "subscribed" once the SUBACK is in. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { ReadSize = 64 * 1024 };

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void write_all(int fd, const unsigned char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t sent = write(fd, bytes, length);
    if (sent <= 0) die("write");
    bytes += sent;
    length -= (size_t)sent;
  }
}

/* Appends a packet of one byte of type, a remaining length below 128 and the body. */
static size_t put_packet(unsigned char* out, unsigned char type, const unsigned char* body, size_t length) {
  out[0] = type;
  out[1] = (unsigned char)length;
  memcpy(out + 2, body, length);
  return length + 2;
}

static size_t put_string(unsigned char* out, const char* text) {
  const size_t length = strlen(text);
  out[0] = (unsigned char)(length >> 8);
  out[1] = (unsigned char)length;
  memcpy(out + 2, text, length);
  return length + 2;
}

int main(int argc, char* argv[]) {
  if (argc != 6) {
    fprintf(stderr, "usage: bench_floor_sub HOST PORT TOPIC QOS COUNT\n");
    return 2;
  }
  const int qos = atoi(argv[4]);
  const long target = atol(argv[5]);
  if (strlen(argv[3]) > 100 || qos < 0 || qos > 2 || target <= 0) return 2;

  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[2]))};
  if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) return 2;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) die("connect");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  unsigned char body[256];
  unsigned char packet[260];
  char id[32];
  snprintf(id, sizeof id, "floor-%ld", (long)getpid());
  size_t at = put_string(body, "MQIsdp");
  body[at++] = 3;     /* protocol version */
  body[at++] = 0x02;  /* clean session */
  body[at++] = 0;
  body[at++] = 60;    /* keep-alive seconds */
  at += put_string(body + at, id);
  write_all(fd, packet, put_packet(packet, 0x10, body, at));
  at = 0;
  body[at++] = 0;
  body[at++] = 1;  /* identifier */
  at += put_string(body + at, argv[3]);
  body[at++] = (unsigned char)qos;
  write_all(fd, packet, put_packet(packet, 0x82, body, at));

  /* Received bytes: a partial packet stays at the front for the next read. */
  static unsigned char in[ReadSize * 2];
  static unsigned char answers[ReadSize * 2];
  size_t held = 0;
  long received = 0;
  int subscribed = 0;
  while (received < target) {
    const ssize_t got = read(fd, in + held, ReadSize);
    if (got <= 0) die("read");
    held += (size_t)got;
    size_t pos = 0;
    size_t answered = 0;
    for (;;) {
      /* Fixed header: type byte, then up to four bytes of remaining length. */
      size_t length = 0;
      size_t header = 1;
      int shift = 0;
      int complete = 0;
      while (pos + header < held && header <= 4) {
        const unsigned char byte = in[pos + header];
        length |= (size_t)(byte & 0x7F) << shift;
        shift += 7;
        ++header;
        if ((byte & 0x80) == 0) {
          complete = 1;
          break;
        }
      }
      if (!complete || pos + header + length > held) break;
      const unsigned char type = in[pos] >> 4;
      const unsigned char* payload = in + pos + header;
      if (type == 3) {
        const int packet_qos = (in[pos] >> 1) & 3;
        if (packet_qos > 0) {
          const size_t topic_length = ((size_t)payload[0] << 8) | payload[1];
          unsigned char* answer = answers + answered;
          answer[0] = packet_qos == 1 ? 0x40 : 0x50;  /* PUBACK, PUBREC */
          answer[1] = 2;
          answer[2] = payload[2 + topic_length];
          answer[3] = payload[3 + topic_length];
          answered += 4;
        }
        ++received;
      } else if (type == 6) {  /* PUBREL: PUBCOMP */
        unsigned char* answer = answers + answered;
        answer[0] = 0x70;
        answer[1] = 2;
        answer[2] = payload[0];
        answer[3] = payload[1];
        answered += 4;
      } else if (type == 9 && !subscribed) {
        subscribed = 1;
        printf("subscribed\n");
        fflush(stdout);
      }
      pos += header + length;
    }
    if (answered > 0) write_all(fd, answers, answered);
    memmove(in, in + pos, held - pos);
    held -= pos;
  }
  const unsigned char disconnect[2] = {0xE0, 0};
  write_all(fd, disconnect, sizeof disconnect);
  close(fd);
  return 0;
}
