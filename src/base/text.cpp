// text: see text.h.
#include "base/text.h"

#include <algorithm>
#include <cstring>

void text_copy(char* out, size_t size, const char* text, size_t length) {
    size_t n = std::min(length, size - 1);
    // The cut may split a character: for C3 A9 with size 2, n drops from 1 to 0.
    if (n < length)
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            n--;
    memcpy(out, text, n);
    out[n] = 0;
}
