// text: see text.h.
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

void text_copy(char* out, size_t size, const char* text, size_t length) {
    size_t n = std::min(length, size - 1);
    // text[n] is the first byte dropped: "aé" with size 3 starts at n = 2, inside the é, so n
    // becomes 1.
    if (n < length)
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    memcpy(out, text, n);
    out[n] = 0;
}

bool text_parse_long(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    // Empty text also leaves *end zero, and an overflow comes back as LONG_MIN or LONG_MAX, which
    // the limits may allow.
    if (!*text || *end || errno == ERANGE || v < min || v > max)
        return false;
    *out = v;
    return true;
}
