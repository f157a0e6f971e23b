// http: see http.h.
#include "net/http.h"

#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// Fetches one document over plain HTTP through a state machine that the caller steps by polling.
// http_get splits the URL, starts the connect and stores the request text in a new record;
// repeated http_process calls then move that record through connecting, sending and receiving.
// Received bytes go through http_response_append into one growing buffer, and http_response_parse
// runs once the peer closes. The record carries all progress between calls, so it must stay alive
// until http_release, which also ends the life of the parsed body.
static const char   URL_SCHEME[] = "http://";
static const size_t HOST_MAX = 255;  // characters
static const size_t PORT_MAX = 15;   // characters

// ===========================================================================
// [SECTION] Records
// ===========================================================================
static HttpRequest* http_alloc() {
    // Zeroed memory doubles as the starting state: HTTP_IN_PROGRESS is 0, both offsets and lengths
    // are 0 and body is null. Only the fields whose start value is not zero are set below.
    HttpRequest* r = (HttpRequest*)calloc(1, sizeof(HttpRequest));
    if (!r)
        FATAL_OOM();
    r->socket = -1;
    // Points into the record itself, so a record must not be copied by value: the copy would still
    // refer to the first one's array.
    r->request_text = r->request_small;
    r->response = (char*)malloc(HTTP_RESPONSE_INITIAL + 1);
    if (!r->response)
        FATAL_OOM();
    r->response[0] = 0;
    r->response_capacity = HTTP_RESPONSE_INITIAL;
    return r;
}

HttpRequest* http_request_create_detached() {
    return http_alloc();
}

// Resets the descriptor to -1, so a second call does nothing. http_release relies on this after a
// request that has already closed its socket.
static void http_close(HttpRequest* r) {
    if (r->socket >= 0) {
        close(r->socket);
        r->socket = -1;
    }
}

void http_release(HttpRequest* request) {
    if (!request)
        return;
    http_close(request);
    if (request->request_text != request->request_small)
        free(request->request_text);
    free(request->response);
    free(request);
}

// ===========================================================================
// [SECTION] Starting a request
// ===========================================================================

// Splits url into host, port text and path. Returns false for a URL this client cannot fetch.
static bool http_split_url(const char* url, char* host, char* port, const char** path) {
    if (strncmp(url, URL_SCHEME, sizeof(URL_SCHEME) - 1) != 0)
        return false;
    const char* p = url + sizeof(URL_SCHEME) - 1;
    size_t host_len = strcspn(p, ":/");
    if (host_len > HOST_MAX)
        return false;
    memcpy(host, p, host_len);
    host[host_len] = 0;
    p += host_len;
    if (*p == ':') {
        p++;
        size_t port_len = strcspn(p, "/");
        if (port_len > PORT_MAX)
            return false;
        memcpy(port, p, port_len);
        port[port_len] = 0;
        p += port_len;
    } else {
        strcpy(port, "80");
    }
    *path = p;
    return true;
}

static void http_build_request(HttpRequest* r, const char* host, const char* port, const char* path) {
    // Compared as text, so port 80 is left out of the Host line, while "8080" gives "Host:
    // name:8080".
    bool default_port = strcmp(port, "80") == 0;
    const char* colon = default_port ? "" : ":";
    const char* port_text = default_port ? "" : port;
    static const char FORMAT[] = "GET %s HTTP/1.0\r\nHost: %s%s%s\r\n\r\n";
    int n = snprintf(r->request_small, sizeof(r->request_small), FORMAT, path, host, colon, port_text);
    if (n < 0)
        n = 0;
    // snprintf returns the full length without the terminator, so a text of 255 characters still
    // fits the 256-byte array and one of 256 moves to the heap and is formatted again.
    if ((size_t)n >= sizeof(r->request_small)) {
        r->request_text = (char*)malloc((size_t)n + 1);
        if (!r->request_text)
            FATAL_OOM();
        snprintf(r->request_text, (size_t)n + 1, FORMAT, path, host, colon, port_text);
    }
    r->request_length = (size_t)n;
}

size_t http_request_text(const char* url, char* out, size_t size) {
    char host[HOST_MAX + 1];
    char port[PORT_MAX + 1];
    const char* path = nullptr;
    if (!url || !http_split_url(url, host, port, &path))
        return 0;
    // Builds the text in a temporary record that never gets a socket, so the result comes from the
    // same code as a real request. With size 0 nothing is written and the length is still
    // returned.
    HttpRequest* r = http_alloc();
    http_build_request(r, host, port, path);
    size_t n = r->request_length;
    if (size > 0)
        snprintf(out, size, "%s", r->request_text);
    http_release(r);
    return n;
}

HttpRequest* http_get(const char* url) {
    char host[HOST_MAX + 1];
    char port[PORT_MAX + 1];
    const char* path = nullptr;
    if (!url || !http_split_url(url, host, port, &path))
        return nullptr;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // getaddrinfo is synchronous: the name lookup is finished before http_get returns, unlike the
    // connect.
    if (getaddrinfo(host, port, &hints, &found) != 0 || !found)
        return nullptr;

    int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(found);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Must come before connect, which would otherwise wait for the handshake.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        freeaddrinfo(found);
        return nullptr;
    }
    int rc = connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (rc != 0 && errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN) {
        close(fd);
        return nullptr;
    }

    HttpRequest* r = http_alloc();
    r->state = HTTP_IN_PROGRESS;
    r->socket = fd;
    // Set even when connect succeeded at once; the first http_process call then finds the socket
    // writable and clears it.
    r->connecting = true;
    http_build_request(r, host, port, path);
    return r;
}

// ===========================================================================
// [SECTION] Response
// ===========================================================================
bool http_response_append(HttpRequest* r, const char* data, size_t length) {
    // Written as a subtraction so that a huge length cannot wrap around; response_length never
    // exceeds the maximum.
    if (length > HTTP_RESPONSE_MAX - r->response_length)
        return false;
    size_t needed = r->response_length + length;
    if (needed > r->response_capacity) {
        // With 65536 bytes full, 4096 more need 69632 and the buffer grows to 131072. After a
        // single 3 MiB append, doubling would give 6 MiB, which is cut to the 4 MiB maximum;
        // needed always still fits.
        size_t grown = r->response_capacity * 2;
        if (grown < needed)
            grown = needed;
        if (grown > HTTP_RESPONSE_MAX)
            grown = HTTP_RESPONSE_MAX;
        char* bigger = (char*)realloc(r->response, grown + 1);
        if (!bigger)
            FATAL_OOM();
        r->response = bigger;
        r->response_capacity = grown;
    }
    memcpy(r->response + r->response_length, data, length);
    r->response_length = needed;
    r->response[needed] = 0;
    return true;
}

// Copies [from, to) into out (size bytes) as zero-terminated text, cut to fit.
static void copy_span(char* out, size_t size, const char* from, const char* to) {
    // size must be at least 1, since size - 1 would wrap for 0.
    size_t n = (size_t)(to - from);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, from, n);
    out[n] = 0;
}

static const char* find_bytes(const char* from, const char* to, const char* needle) {
    size_t n = strlen(needle);
    if (to < from || (size_t)(to - from) < n)
        return nullptr;
    return (const char*)memmem(from, (size_t)(to - from), needle, n);
}

int http_response_parse(HttpRequest* r) {
    // Failure is the default, so each early return below reports it without setting the state
    // again.
    r->state = HTTP_FAILED;
    const char* begin = r->response;
    const char* end = r->response + r->response_length;
    const char* head_end = find_bytes(begin, end, "\r\n\r\n");
    if (!head_end)
        return r->state;

    // Status line: version, code, text. The text may be missing ("HTTP/1.0 200").
    const char* line_end = find_bytes(begin, head_end + 2, "\r\n");
    // line_end cannot be null: the searched range includes the first two bytes of the blank-line
    // marker, which end the status line when there are no headers.
    const char* space1 = (const char*)memchr(begin, ' ', (size_t)(line_end - begin));
    if (!space1)
        return r->state;
    const char* code_begin = space1 + 1;
    const char* space2 = (const char*)memchr(code_begin, ' ', (size_t)(line_end - code_begin));
    const char* code_end = space2 ? space2 : line_end;
    size_t digits = (size_t)(code_end - code_begin);
    // Nine digits at most keep the value within int32_t. "HTTP/1.0 404 Not Found" builds 4, 40,
    // 404 and leaves "Not Found" as the text.
    if (digits == 0 || digits > 9)
        return r->state;
    int32_t code = 0;
    for (const char* p = code_begin; p < code_end; p++) {
        if (*p < '0' || *p > '9')
            return r->state;
        code = code * 10 + (*p - '0');
    }
    r->status_code = code;
    if (space2)
        copy_span(r->status_text, sizeof(r->status_text), space2 + 1, line_end);
    else
        r->status_text[0] = 0;

    // A header is matched at the start of a line, so a value cannot fake one.
    r->content_type[0] = 0;
    static const char CONTENT_TYPE[] = "\r\nContent-Type: ";
    // The search starts at the line break that ends the status line, so the first header can match
    // too.
    const char* ct = find_bytes(line_end, head_end + 2, CONTENT_TYPE);
    if (ct) {
        const char* value = ct + sizeof(CONTENT_TYPE) - 1;
        const char* value_end = find_bytes(value, head_end + 2, "\r\n");
        copy_span(r->content_type, sizeof(r->content_type), value, value_end ? value_end : head_end);
    }

    // Points into the response buffer, so an append that reallocates would leave it dangling. It
    // is also set for a status of 300 or above, where the state is HTTP_FAILED.
    r->body = (char*)head_end + 4;
    r->body_length = (size_t)(end - r->body);
    r->state = code < 300 ? HTTP_DONE : HTTP_FAILED;
    return r->state;
}

// ===========================================================================
// [SECTION] Polling
// ===========================================================================
static bool http_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    // The zero time-out makes this a pure query. Errors and hang-ups count as ready, so that the
    // following getsockopt or recv reports them instead of the request waiting on.
    return poll(&p, 1, 0) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

static int http_fail(HttpRequest* r) {
    http_close(r);
    r->state = HTTP_FAILED;
    return r->state;
}

int http_process(HttpRequest* r) {
    if (r->state != HTTP_IN_PROGRESS)
        return r->state;

    if (r->connecting) {
        if (!http_ready(r->socket, POLLOUT))
            return r->state;
        int error = 0;
        socklen_t len = sizeof(error);
        // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
        if (getsockopt(r->socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return http_fail(r);  // refused or unreachable: waiting longer cannot help
        r->connecting = false;
    }

    if (!r->request_sent) {
        size_t total = r->request_length + r->request_body_length;
        while (r->request_offset < total) {
            const char* data;
            size_t left;
            // One offset runs over text and body together: with 100 bytes of text and 50 of body,
            // offset 120 means body byte 20 with 30 left.
            if (r->request_offset < r->request_length) {
                data = r->request_text + r->request_offset;
                left = r->request_length - r->request_offset;
            } else {
                size_t o = r->request_offset - r->request_length;
                data = r->request_body + o;
                left = r->request_body_length - o;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the process.
            ssize_t n = send(r->socket, data, left, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return r->state;  // the rest goes out next frame
                return http_fail(r);
            }
            // send may take only part of the data; the loop continues from the new offset.
            r->request_offset += (size_t)n;
        }
        r->request_sent = true;
        return r->state;
    }

    char chunk[HTTP_READ_CHUNK];
    while (http_ready(r->socket, POLLIN)) {
        ssize_t n = recv(r->socket, chunk, sizeof(chunk), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return r->state;
            return http_fail(r);
        }
        if (n == 0) {
            // An orderly close by the server marks the end of the response; no length header is
            // consulted.
            http_close(r);
            return http_response_parse(r);
        }
        if (!http_response_append(r, chunk, (size_t)n)) {
            log_warn("HTTP response longer than %zu bytes, dropped", HTTP_RESPONSE_MAX);
            return http_fail(r);
        }
    }
    return r->state;
}
