#include "framework/strutil.h"

#include <gtest/gtest.h>

TEST(FormatText, FillsValuesInOrderAndLeavesThemUnread) {
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> values;
    const char* expected;
  };
  const Case cases[] = {
      {"The folder could not be created:\n%s",
       {"/opt/x"},
       "The folder could not be created:\n/opt/x"},
      {"%s is still running. Close %s.",
       {"Calendar", "Calendar"},
       "Calendar is still running. Close Calendar."},
      {"%s and %s", {"one"}, "one and "},         // missing values are empty
      {"100%% done %d %", {}, "100% done %d %"},  // only %s and %% are formats
      {"%s", {"%s%%"}, "%s%%"},                   // a value is never a format
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.values), c.expected) << c.format;
}
