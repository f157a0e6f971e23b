// Response parsing of the HTTP client: the bytes arrive in pieces whose sizes come from
// the first input byte, then the head is parsed.
#include "net/http.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    size_t piece = (size_t)data[0] % 64 + 1;
    data++;
    size--;
    HttpRequest* r = http_request_create_detached();
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!http_response_append(r, (const char*)data + at, n))
            abort();  // inputs are far below the bound
    }
    int state = http_response_parse(r);
    if (state == HTTP_DONE) {
        // The body lies inside the response and is terminated.
        if (r->body < r->response || r->body + r->body_length != r->response + r->response_length ||
            r->body[r->body_length] != 0 || r->status_code >= 300)
            abort();
    }
    if (strlen(r->status_text) >= sizeof(r->status_text) || strlen(r->content_type) >= sizeof(r->content_type))
        abort();
    http_release(r);
    return 0;
}
