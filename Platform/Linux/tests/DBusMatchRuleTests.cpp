/*
 * Compares the text built from a DBusMatchRule with the exact string expected, for a table of
 * rules. An empty field must leave its key out, and a value containing a single quote must give an
 * empty text instead of a rule.
 */
#include "Platform/Linux/DBusTypes.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DBusMatchRuleTest, EmptyFieldsMatchAnythingAndQuotesCannotRewriteTheRule)
{
    const struct {
        // The fields are positional: sender, path, interface, member, arg0. Empty braces skip one
        // to reach a later one.
        DBusMatchRule rule;
        const char* text;
    } cases[] = {
        {{}, "type='signal'"},
        {{"org.freedesktop.login1", "/org/freedesktop/login1/session/_31", "org.freedesktop.DBus.Properties",
          "PropertiesChanged", "org.freedesktop.login1.Session"},
         "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1/session/_31',"
         "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
         "arg0='org.freedesktop.login1.Session'"},
        {{{}, {}, "org.freedesktop.ScreenSaver", "ActiveChanged", {}},
         "type='signal',interface='org.freedesktop.ScreenSaver',member='ActiveChanged'"},
        // A value that closes its quote would widen the match to every signal of the bus.
        {{{}, "/a',type='signal", {}, {}, {}}, ""},
        {{{}, {}, {}, {}, "x'"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.rule.text(), c.text);
    }
}

}  // namespace
}  // namespace corvane
