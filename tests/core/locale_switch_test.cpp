/*
 * Checks that set_locale and set_time_zone report success or the previous value, and what they
 * leave in the environment and in the C library's locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "locale_switch.h"

namespace {

TEST(LocaleSwitch, NumbersStayInTheCLocale) {
    unsetenv("LANGUAGE");
    ASSERT_EQ(set_locale("C"), 0);
    EXPECT_STREQ(std::getenv("LANGUAGE"), "C");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    // The name LANGUAGE already holds is not applied again, but LC_NUMERIC is
    // still forced back to "C".
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    ASSERT_EQ(set_locale("C"), 0);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    // A null name is accepted and counts as success.
    EXPECT_EQ(set_locale(nullptr), 0);
}

TEST(LocaleSwitch, UnknownLocaleFailsAndKeepsLanguage) {
    setenv("LANGUAGE", "C", 1);
    EXPECT_EQ(set_locale("xx_NOWHERE.bogus"), -1);
    EXPECT_STREQ(std::getenv("LANGUAGE"), "C");
}

TEST(LocaleSwitch, TimeZoneReturnsThePreviousValue) {
    unsetenv("TZ");
    // The result is false when TZ was not set before, otherwise it holds the old value.
    EXPECT_FALSE(set_time_zone("Europe/Berlin"));
    EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");

    // An empty name removes TZ instead of setting it to an empty value, and a null name does the
    // same below.
    auto previous = set_time_zone("");
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, "Europe/Berlin");
    EXPECT_EQ(std::getenv("TZ"), nullptr);

    set_time_zone("UTC");
    previous = set_time_zone(nullptr);
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, "UTC");
    EXPECT_EQ(std::getenv("TZ"), nullptr);
}

}  // namespace
