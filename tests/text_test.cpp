// Whole numbers from the command line (text_parse_long), a table of texts.
#include "base/text.h"

#include <gtest/gtest.h>

TEST(TextParseLong, TakesOnlyAWholeNumberWithinItsRange) {
    const struct {
        const char* text;
        bool        ok;
        // Compared only when ok is true; the 0 in refused rows is never checked.
        long        value;
    } cases[] = {
        {"0", true, 0},          {"42", true, 42},        {"-3", false, 0},   {"65535", true, 65535},
        {"65536", false, 0},     {"", false, 0},          {"12x", false, 0},  {" 7", true, 7},
        {"7 ", false, 0},        {"0x10", false, 0},      {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // Starts outside the range 0 to 65535, so the second check can tell that a refused text
        // such as "65536" or "12x" left v untouched.
        long v = -1;
        EXPECT_EQ(c.ok, text_parse_long(c.text, 0, 65535, &v)) << "\"" << c.text << "\"";
        EXPECT_EQ(c.ok ? c.value : -1, v) << "\"" << c.text << "\"";
    }
}
