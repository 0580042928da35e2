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

TEST(NearestName, TakesSlipsOfTheKeyboardOnly) {
  const std::vector<std::string_view> known = {"--silent", "--server", "--folder", "--lang",
                                               "--yes", "--log"};
  struct Case {
    const char* given;
    const char* expected;  // "" none near enough
  };
  const Case cases[] = {
      {"--slient", "--silent"},  // neighbours swapped
      {"--silnt", "--silent"},   // a letter left out
      {"--SILENT", "--silent"},  // letter case
      {"--foldr", "--folder"},
      {"--servers", "--server"},  // a letter too many
      {"--yse", "--yes"},
      {"--lgo", "--log"},         // nearer to --log than to --lang
      {"--frobnicate", ""},       // nothing alike
      {"--ye", "--yes"},
      {"-x", ""},                 // too short to guess from
      {"--colour", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestName(c.given, known), c.expected) << c.given;
  EXPECT_EQ(UnknownSwitchText("--slient=1", known),
            "unknown option \"--slient\"; did you mean --silent?");
  EXPECT_EQ(UnknownSwitchText("--frobnicate", known), "unknown option \"--frobnicate\"");
}
