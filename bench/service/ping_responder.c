/* A one-thread JSON-RPC ping responder, the peer of the request benchmarks: it
 * reads standard input in blocks of 1 MiB, cuts the requests at CR LF CR LF (also
 * where a delimiter spans two reads), answers every request whose method is "ping"
 * with {"jsonrpc":"2.0","id":<its id>,"result":"OK"} and CR LF, and writes the
 * answers to the requests one read completed in one write. It does the least such a
 * responder can: no JSON parser, no allocation per request, no thread. It ends at
 * the end of its input. */

#define _GNU_SOURCE
#include <string.h>
#include <unistd.h>

enum { kBlock = 1 << 20, kPending = 1 << 16 };

static char block[kBlock];
static char pending[kPending]; /* the start of a request that the last read cut */
static size_t pendingSize;
static char out[kBlock];
static size_t outSize;

static void flush(void) {
  size_t at = 0;
  while (at < outSize) {
    ssize_t n = write(1, out + at, outSize - at);
    if (n <= 0) _exit(1);
    at += (size_t)n;
  }
  outSize = 0;
}

static void put(const char* text, size_t count) {
  if (outSize + count > sizeof out) flush();
  memcpy(out + outSize, text, count);
  outSize += count;
}

/* The text of member `name`'s value: from after the colon to the next comma or
 * closing brace outside a string. */
static const char* member(const char* text, size_t size, const char* name, size_t* length) {
  const size_t nameSize = strlen(name);
  const char* end = text + size;
  for (const char* at = text; (at = memmem(at, (size_t)(end - at), name, nameSize)) != NULL; at += nameSize) {
    const char* value = at + nameSize;
    while (value < end && (*value == ' ' || *value == ':')) ++value;
    const char* stop = value;
    int quoted = 0;
    for (; stop < end; ++stop) {
      if (*stop == '"' && (stop == value || stop[-1] != '\\')) quoted = !quoted;
      if (!quoted && (*stop == ',' || *stop == '}')) break;
    }
    while (stop > value && (stop[-1] == ' ' || stop[-1] == '\r' || stop[-1] == '\n')) --stop;
    *length = (size_t)(stop - value);
    return value;
  }
  return NULL;
}

static void answer(const char* request, size_t size) {
  size_t length;
  const char* method = member(request, size, "\"method\"", &length);
  if (method == NULL || length != 6 || memcmp(method, "\"ping\"", 6) != 0) return;
  const char* version = member(request, size, "\"jsonrpc\"", &length);
  if (version == NULL || length != 5 || memcmp(version, "\"2.0\"", 5) != 0) return;
  const char* id = member(request, size, "\"id\"", &length);
  if (id == NULL || length == 0) return;
  put("{\"jsonrpc\":\"2.0\",\"id\":", 22);
  put(id, length);
  put(",\"result\":\"OK\"}\r\n", 17);
}

int main(void) {
  for (;;) {
    ssize_t n = read(0, block, sizeof block);
    if (n <= 0) return 0;
    const char* data = block;
    const char* end = block + n;
    if (pendingSize > 0) {
      /* A request that began in an earlier read: complete it from this one. */
      size_t take = (size_t)n < sizeof pending - pendingSize ? (size_t)n : sizeof pending - pendingSize;
      memcpy(pending + pendingSize, data, take);
      const size_t searchFrom = pendingSize > 3 ? pendingSize - 3 : 0;
      const char* stop = memmem(pending + searchFrom, pendingSize + take - searchFrom, "\r\n\r\n", 4);
      if (stop == NULL) {
        pendingSize += take;
        if (pendingSize == sizeof pending) pendingSize = 0; /* too long for a ping: dropped */
        continue;
      }
      const size_t whole = (size_t)(stop + 4 - pending);
      answer(pending, whole - 4);
      data += whole - pendingSize;
      pendingSize = 0;
    }
    for (;;) {
      const char* stop = memmem(data, (size_t)(end - data), "\r\n\r\n", 4);
      if (stop == NULL) break;
      answer(data, (size_t)(stop - data));
      data = stop + 4;
    }
    if (data < end && (size_t)(end - data) < sizeof pending) {
      memcpy(pending, data, (size_t)(end - data));
      pendingSize = (size_t)(end - data);
    }
    flush();
  }
}
