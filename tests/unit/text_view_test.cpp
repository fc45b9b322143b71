// TextView, the door's own view of bytes, against std::string_view as the model: every
// search, test of the ends and comparison on texts that reach each edge (empty texts and
// parts, a match at either end or nowhere, a start past the end, bytes above 127, which
// order as unsigned bytes, one text the start of another).
#include <gtest/gtest.h>

#include <string_view>

#include "door/counted_string.h"

namespace {

constexpr std::string_view Texts[] = {"",    "a",     "ab",   "abc",  "ba",     "abab",
                                      "/x/", "a/b/c", "\x80", "\x7f", "ab\x80", "b"};
constexpr std::string_view Parts[] = {"", "a", "b", "ab", "ba", "/", "\x80", "abc", "bab"};
constexpr char Chars[] = {'a', 'b', '/', '\x80', 'z'};

TEST(TextView, SearchesAsAStringView) {
    for (const std::string_view model : Texts) {
        const TextView view(model.data(), model.size());
        const std::string shown = testing::PrintToString(model);
        ASSERT_EQ(view.size(), model.size()) << shown;
        for (size_t from = 0; from <= model.size() + 1; ++from) {
            for (const char c : Chars) {
                EXPECT_EQ(view.find(c, from), model.find(c, from)) << shown << " " << from;
                EXPECT_EQ(view.rfind(c, from), model.rfind(c, from)) << shown << " " << from;
            }
            for (const std::string_view part : Parts) {
                EXPECT_EQ(view.find(TextView(part), from), model.find(part, from))
                    << shown << " " << testing::PrintToString(part) << " " << from;
            }
        }
        for (const char c : Chars) {
            EXPECT_EQ(view.rfind(c), model.rfind(c)) << shown;
            EXPECT_EQ(view.starts_with(c), model.starts_with(c)) << shown;
        }
        for (const std::string_view part : Parts) {
            EXPECT_EQ(view.starts_with(TextView(part)), model.starts_with(part)) << shown;
            EXPECT_EQ(view.ends_with(TextView(part)), model.ends_with(part)) << shown;
        }
    }
}

TEST(TextView, ComparesAsAStringView) {
    for (const std::string_view a : Texts) {
        for (const std::string_view b : Texts) {
            const TextView x(a.data(), a.size());
            const TextView y(b.data(), b.size());
            const std::string shown = testing::PrintToString(a) + " " + testing::PrintToString(b);
            EXPECT_EQ(x == y, a == b) << shown;
            EXPECT_EQ(x < y, a < b) << shown;
            EXPECT_EQ(x > y, a > b) << shown;
            EXPECT_EQ(x <= y, a <= b) << shown;
            EXPECT_EQ(x >= y, a >= b) << shown;
        }
    }
}

TEST(TextView, TakesALiteralToItsNulAndTrimsItsEnds) {
    constexpr TextView literal = "a\0b";
    static_assert(literal.size() == 1);
    TextView v = "[abc]";
    v.remove_prefix(1);
    v.remove_suffix(1);
    EXPECT_EQ(std::string_view(v), "abc");
    EXPECT_EQ(v.front(), 'a');
    EXPECT_EQ(v.back(), 'c');
}

} // namespace
