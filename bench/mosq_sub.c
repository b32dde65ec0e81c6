/* bench_mosq_sub: the reference subscriber of bench/e2e. A plain libmosquitto
 * client over MQTT 3.1 that subscribes one topic, counts messages until it has N,
 * disconnects, and prints its own CPU time (getrusage). It prints "subscribed"
 * once the broker has granted the subscription, so the flood can start. With a
 * sixth argument, a PEM file of authorities, it connects over TLS and verifies the
 * broker's certificate and name against it. */
#include <mosquitto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

struct Context {
  const char* topic;
  int qos;
  long target;
  long received;
};

static void on_connect(struct mosquitto* mosq, void* obj, int rc) {
  struct Context* ctx = obj;
  if (rc != 0) {
    fprintf(stderr, "bench_mosq_sub: login refused (%d)\n", rc);
    exit(1);
  }
  mosquitto_subscribe(mosq, NULL, ctx->topic, ctx->qos);
}

static void on_subscribe(struct mosquitto* mosq, void* obj, int mid, int count, const int* granted) {
  (void)mosq; (void)obj; (void)mid; (void)count; (void)granted;
  printf("subscribed\n");
  fflush(stdout);
}

static void on_message(struct mosquitto* mosq, void* obj, const struct mosquitto_message* msg) {
  struct Context* ctx = obj;
  (void)msg;
  if (++ctx->received == ctx->target) mosquitto_disconnect(mosq);
}

static void usage(void) {
  fprintf(stderr, "usage: bench_mosq_sub HOST PORT TOPIC QOS COUNT [CAFILE]\n");
  exit(2);
}

int main(int argc, char* argv[]) {
  if (argc != 6 && argc != 7) usage();
  struct Context ctx = {argv[3], atoi(argv[4]), atol(argv[5]), 0};
  const int port = atoi(argv[2]);
  if (port <= 0 || ctx.qos < 0 || ctx.qos > 2 || ctx.target <= 0) usage();

  mosquitto_lib_init();
  struct mosquitto* mosq = mosquitto_new(NULL, true, &ctx);
  if (!mosq) return 1;
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
  mosquitto_connect_callback_set(mosq, on_connect);
  mosquitto_subscribe_callback_set(mosq, on_subscribe);
  mosquitto_message_callback_set(mosq, on_message);
  if (argc == 7 && mosquitto_tls_set(mosq, argv[6], NULL, NULL, NULL, NULL) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "bench_mosq_sub: cannot use %s for TLS\n", argv[6]);
    return 1;
  }
  if (mosquitto_connect(mosq, argv[1], port, 60) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "bench_mosq_sub: cannot connect to %s:%d\n", argv[1], port);
    return 1;
  }
  mosquitto_loop_forever(mosq, -1, 1);
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("received=%ld user_us=%ld sys_us=%ld\n", ctx.received,
         (long)usage.ru_utime.tv_sec * 1000000L + usage.ru_utime.tv_usec,
         (long)usage.ru_stime.tv_sec * 1000000L + usage.ru_stime.tv_usec);
  return ctx.received == ctx.target ? 0 : 1;
}
