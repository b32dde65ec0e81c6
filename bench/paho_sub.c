/* bench_paho_sub: the second reference subscriber of bench/e2e. A Paho C MQTTAsync
 * client over MQTT 3.1 that subscribes one topic, counts messages until it has N,
 * disconnects and exits. It prints "subscribed" once the broker has granted the
 * subscription, so the flood can start. Its library runs threads of its own; the
 * caller's CPU accounting of the process covers them all. */
#include <MQTTAsync.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Context {
  MQTTAsync client;
  const char* topic;
  int qos;
  long target;
  volatile long received;
  volatile int done;   /* 1: disconnected after the last message; 2: failed */
};

static void fail(struct Context* ctx, const char* what) {
  fprintf(stderr, "bench_paho_sub: %s\n", what);
  ctx->done = 2;
}

static void on_subscribed(void* context, MQTTAsync_successData* response) {
  (void)context; (void)response;
  printf("subscribed\n");
  fflush(stdout);
}

static void on_subscribe_failed(void* context, MQTTAsync_failureData* response) {
  (void)response;
  fail(context, "subscription refused");
}

static void on_connected(void* context, MQTTAsync_successData* response) {
  struct Context* ctx = context;
  (void)response;
  MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
  options.onSuccess = on_subscribed;
  options.onFailure = on_subscribe_failed;
  options.context = ctx;
  if (MQTTAsync_subscribe(ctx->client, ctx->topic, ctx->qos, &options) != MQTTASYNC_SUCCESS) fail(ctx, "cannot subscribe");
}

static void on_connect_failed(void* context, MQTTAsync_failureData* response) {
  (void)response;
  fail(context, "cannot connect");
}

static void on_disconnected(void* context, MQTTAsync_successData* response) {
  (void)response;
  ((struct Context*)context)->done = 1;
}

static int on_message(void* context, char* topic, int topic_length, MQTTAsync_message* message) {
  struct Context* ctx = context;
  (void)topic_length;
  MQTTAsync_freeMessage(&message);
  MQTTAsync_free(topic);
  if (++ctx->received == ctx->target) {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.onSuccess = on_disconnected;
    options.context = ctx;
    if (MQTTAsync_disconnect(ctx->client, &options) != MQTTASYNC_SUCCESS) fail(ctx, "cannot disconnect");
  }
  return 1;
}

int main(int argc, char* argv[]) {
  if (argc != 6) {
    fprintf(stderr, "usage: bench_paho_sub HOST PORT TOPIC QOS COUNT\n");
    return 2;
  }
  struct Context ctx = {NULL, argv[3], atoi(argv[4]), atol(argv[5]), 0, 0};
  char uri[256];
  char id[32];
  snprintf(uri, sizeof uri, "tcp://%s:%s", argv[1], argv[2]);
  snprintf(id, sizeof id, "paho-%ld", (long)getpid());
  if (MQTTAsync_create(&ctx.client, uri, id, MQTTCLIENT_PERSISTENCE_NONE, NULL) != MQTTASYNC_SUCCESS) return 1;
  MQTTAsync_setCallbacks(ctx.client, &ctx, NULL, on_message, NULL);
  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
  options.MQTTVersion = MQTTVERSION_3_1;
  options.cleansession = 1;
  options.keepAliveInterval = 60;
  options.onSuccess = on_connected;
  options.onFailure = on_connect_failed;
  options.context = &ctx;
  if (MQTTAsync_connect(ctx.client, &options) != MQTTASYNC_SUCCESS) return 1;
  /* The callbacks run on the library's threads; this one only waits, at most 120 s. */
  for (int waited = 0; ctx.done == 0 && waited < 120000; waited += 1) usleep(1000);
  MQTTAsync_destroy(&ctx.client);
  return ctx.done == 1 ? 0 : 1;
}
