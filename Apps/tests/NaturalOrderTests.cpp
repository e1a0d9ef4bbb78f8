#include "Apps/NaturalOrder.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(NaturalOrderTest, OrdersLikeAFileBrowser)
{
    struct Case {
        const char* a;
        const char* b;
    } ordered[] = {
        {"App 9", "App 10"},
        {"apple", "Banana"},
        {"Apple", "banana"},
        {"a", "ab"},
        {"x2", "x010"},
        {"file1", "file1a"},
        {"v99999999999999999999", "v100000000000000000000"},
    };
    for (const auto& c : ordered) {
        EXPECT_TRUE(naturalLess(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(naturalLess(c.b, c.a)) << c.b << " < " << c.a;
    }
    EXPECT_FALSE(naturalLess("Same", "same"));
    EXPECT_FALSE(naturalLess("same", "Same"));
}

}  // namespace
}  // namespace corvane
