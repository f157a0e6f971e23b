// text: bounded copies of UTF-8 text into fixed-size fields, and whole numbers read from the
// command line. Pure; any thread.
#pragma once

#include <cstddef>

// Copies at most size - 1 bytes of text (length bytes long) into out and ends it with a
// zero byte, backing off so that a UTF-8 sequence is never cut. An embedded zero byte
// simply ends the text early. size must be at least 1.
void text_copy(char* out, size_t size, const char* text, size_t length);

// A whole decimal number (blanks, an optional sign, then digits and nothing after them)
// within min..max into *out. False for anything else, out unchanged.
bool text_parse_long(const char* text, long min, long max, long* out);
