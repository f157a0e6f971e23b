// http: a small non-blocking HTTP/1.0 GET client for the server browser's documents.
//
// http_get starts a request (name resolution and a non-blocking connect); http_process is
// then called once per frame and never waits: it finishes the connect, sends the request
// text and collects the response until the server closes the connection, then parses it.
// The whole response is held in memory, at most HTTP_RESPONSE_MAX bytes; a longer
// response fails. There is no time-out: a server that never answers keeps its request in
// progress. Main thread only; takes no locks. Each request owns its socket and buffers
// until http_release.
#pragma once

#include <cstddef>
#include <cstdint>

enum HttpState {
    HTTP_IN_PROGRESS = 0,
    HTTP_DONE        = 1,  // status below 300; status, texts and body are set
    HTTP_FAILED      = 2,
};

// Largest response (head and body) kept; anything longer fails the request. The news
// document carries its images inline, so this leaves room for a few large ones.
constexpr size_t HTTP_RESPONSE_MAX = 4u << 20;
constexpr size_t HTTP_RESPONSE_INITIAL = 65536;
constexpr size_t HTTP_READ_CHUNK = 4096;

struct HttpRequest {
    int32_t state;             // HttpState
    int32_t status_code;
    char    status_text[1024];
    char    content_type[256];
    char*   body;              // into response, zero-terminated; null until done
    size_t  body_length;

    int     socket;            // -1 once closed
    bool    connecting;
    bool    request_sent;

    char    request_small[256];  // request text when it fits
    char*   request_text;        // request_small or an allocated buffer
    size_t  request_length;
    size_t  request_offset;      // bytes of request text (then body) already sent
    const char* request_body;    // always empty for GET
    size_t  request_body_length;

    char*   response;            // response bytes, one zero byte after response_length
    size_t  response_length;
    size_t  response_capacity;   // bytes usable, not counting the terminator
};

// Starts a GET of url ("http://host[:port][/path]"). Returns null when the request cannot be
// started: another scheme, a host of 256 characters or more, a port text over 15
// characters, a name that does not resolve, or a socket that cannot be set up.
HttpRequest* http_get(const char* url);

// Advances the request without blocking; returns its state (HttpState).
int http_process(HttpRequest* request);

// Closes the socket and frees the request with its buffers. Accepts null.
void http_release(HttpRequest* request);

// Writes the request text http_get would send for url into out (zero-terminated, cut to
// size) without connecting. Returns its full length, or 0 for a URL http_get refuses.
size_t http_request_text(const char* url, char* out, size_t size);

// ---------------------------------------------------------------------------
// Response handling, used by http_process and exposed for tests and fuzzing.
// ---------------------------------------------------------------------------

// A request record with no socket, for feeding response bytes by hand. Free with http_release.
HttpRequest* http_request_create_detached();

// Appends bytes to the response buffer, growing it to the larger of the needed size and
// twice its capacity. Returns false (and keeps the buffer) when the response would exceed
// HTTP_RESPONSE_MAX.
bool http_response_append(HttpRequest* request, const char* data, size_t length);

// Parses the collected response and sets the state: HTTP_DONE for a status below 300,
// HTTP_FAILED for any other status or a head that cannot be parsed. Returns the state.
int http_response_parse(HttpRequest* request);
