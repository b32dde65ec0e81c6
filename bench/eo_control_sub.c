/* bench_eo_control_sub: the control subscriber of bench/exactly_once. A plain
 * libmosquitto client over MQTT 3.1 with a fixed identifier and a persistent
 * session that prints "subscribed" at each SUBACK and each payload on its own line.
 * It comes back after a lost connection on vellumark-notify's schedule, so that both
 * come back at like moments after a broker restart: 5 s plus an even draw of 0 to 2 s,
 * the spread doubled for each further failed attempt up to 32 s.
 * libmosquitto's own reconnect delay is fixed or grows, it never draws, hence the
 * loop here. Runs until it is terminated. */
#define _POSIX_C_SOURCE 200809L  // nanosleep
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { ReconnectDelayMinMs = 5000, ReconnectSpreadMs = 2000, ReconnectSpreadCapMs = 32000 };

struct Context {
  const char* topic;
  int qos;
  unsigned failed_attempts;  // attempts since the last accepted login
};

static void on_connect(struct mosquitto* mosq, void* obj, int rc) {
  struct Context* ctx = obj;
  if (rc != 0) {
    fprintf(stderr, "bench_eo_control_sub: login refused (%d)\n", rc);
    exit(1);
  }
  ctx->failed_attempts = 0;
  // The session keeps the subscription; asking again marks each connection with a SUBACK.
  mosquitto_subscribe(mosq, NULL, ctx->topic, ctx->qos);
}

static void on_subscribe(struct mosquitto* mosq, void* obj, int mid, int count, const int* granted) {
  (void)mosq; (void)obj; (void)mid; (void)count; (void)granted;
  printf("subscribed\n");
  fflush(stdout);
}

static void on_message(struct mosquitto* mosq, void* obj, const struct mosquitto_message* msg) {
  (void)mosq; (void)obj;
  fwrite(msg->payload, 1, (size_t)msg->payloadlen, stdout);
  putchar('\n');
  fflush(stdout);
}

static void wait_before_attempt(struct Context* ctx) {
  unsigned shift = ctx->failed_attempts < 4 ? ctx->failed_attempts : 4;
  unsigned spread = (unsigned)ReconnectSpreadMs << shift;
  if (spread > ReconnectSpreadCapMs) spread = ReconnectSpreadCapMs;
  ++ctx->failed_attempts;
  unsigned delay_ms = ReconnectDelayMinMs + (unsigned)rand() % spread;
  struct timespec delay = {delay_ms / 1000, (long)(delay_ms % 1000) * 1000000L};
  nanosleep(&delay, NULL);
}

static void usage(void) {
  fprintf(stderr, "usage: bench_eo_control_sub HOST PORT TOPIC QOS CLIENT_ID\n");
  exit(2);
}

int main(int argc, char* argv[]) {
  if (argc != 6) usage();
  struct Context ctx = {argv[3], atoi(argv[4]), 0};
  const int port = atoi(argv[2]);
  if (port <= 0 || ctx.qos < 0 || ctx.qos > 2) usage();
  srand((unsigned)time(NULL) ^ (unsigned)getpid());

  mosquitto_lib_init();
  struct mosquitto* mosq = mosquitto_new(argv[5], false, &ctx);
  if (!mosq) return 1;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
  mosquitto_connect_callback_set(mosq, on_connect);
  mosquitto_subscribe_callback_set(mosq, on_subscribe);
  mosquitto_message_callback_set(mosq, on_message);
  // The same keep-alive as vellumark-notify's.
  int rc = mosquitto_connect(mosq, argv[1], port, 10);
  for (;;) {
    while (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop(mosq, 1000, 1);
    wait_before_attempt(&ctx);
    rc = mosquitto_reconnect(mosq);
  }
}
