// The programs' shared units where a fault would not show in their output.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "wt_bytes.h"

// Appends that cannot be made must say so: a record cut short would
// otherwise pass as whole.
TEST(Bytes, AnAppendThatCannotBeMadeMarksTheStringFailed)
{
    struct wt_bytes b = {nullptr, 0, 0, 0};
    wt_bytes_append_str(&b, "kept");
    wt_bytes_json_string(&b, "x", SIZE_MAX / 2); // returns before reading
    EXPECT_EQ(b.failed, 1);
    EXPECT_STREQ(b.data, "kept");
    b.failed = 0;
    wt_bytes_append(&b, "x", SIZE_MAX - 8);
    EXPECT_EQ(b.failed, 1);
    EXPECT_EQ(b.len, 4u);
    wt_bytes_free(&b);
}

// The plain runs are found 16 and 8 bytes at a time: every byte value, at
// every place around those widths, must stop them where it stands.
TEST(Bytes, JsonStringsStopAtEveryByteThatNeedsIt)
{
    static const char hex[] = "0123456789abcdef";
    for (int c = 1; c < 256; c++) {
        for (size_t len = 1; len <= 40; len++) {
            for (size_t at = 0; at < len; at++) {
                std::string in(len, 'a');
                in[at] = static_cast<char>(c);
                std::string want = "\"" + in.substr(0, at);
                if (c >= 0x80)
                    want += "\xEF\xBF\xBD"; // a lone byte is no UTF-8
                else if (c == '"' || c == '\\')
                    want += std::string("\\") + static_cast<char>(c);
                else if (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f')
                    want += std::string("\\") + "nrtbf"[std::string("\n\r\t\b\f").find(
                                static_cast<char>(c))];
                else if (c < 0x20)
                    want += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
                else
                    want += static_cast<char>(c);
                want += in.substr(at + 1) + "\"";
                struct wt_bytes b = {nullptr, 0, 0, 0};
                wt_bytes_json_string(&b, in.data(), in.size());
                ASSERT_EQ(std::string(b.data, b.len), want) << "byte " << c << " at " << at;
                wt_bytes_free(&b);
            }
        }
    }
}

TEST(Bytes, JsonStringsAreValidWhateverTheBytes)
{
    struct wt_bytes b = {nullptr, 0, 0, 0};
    wt_bytes_json_string(&b, "a\"\\\n\x01\xff\xc3\xa9", 8);
    EXPECT_STREQ(b.data, "\"a\\\"\\\\\\n\\u0001\xEF\xBF\xBD\xC3\xA9\"");
    EXPECT_EQ(b.failed, 0);
    wt_bytes_free(&b);
}
