// TQvRegistry's reads with a default, on the real store in a fresh data folder.
#include "framework/qvregistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/sandbox.h"

namespace {

using namespace platform;

TEST(QvRegistryTest, ReadStringDefAnswersStringsAndOtherwiseTheDefault) {
  testsupport::TempDir dir;
  // The store is put under a fresh data folder through XDG_DATA_HOME, and the old value is put
  // back at the end.
  const char* old = ::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  {
    // The block ends the writer's life before the reader opens the same key.
    TQvRegistry writer;
    ASSERT_TRUE(writer.OpenKey("Software\\Qv", true));
    ASSERT_TRUE(writer.WriteString("Text", "value"));
    ASSERT_TRUE(writer.WriteString("Empty", ""));
    ASSERT_TRUE(writer.WriteExpandString("Expand", "%HOME%"));
    ASSERT_TRUE(writer.WriteInteger("Number", 7));
    ASSERT_TRUE(writer.WriteBinaryData("Bytes", "abc"));
    ASSERT_TRUE(writer.WriteMultiString("List", {"a"}));
  }
  struct Case {
    const char* name;
    const char* expected;
  };
  // Names are looked up without regard to case, an expand string comes back unexpanded, an empty
  // string is a real value, and numbers, bytes, lists and missing names all give the default.
  const Case cases[] = {
      {"Text", "value"}, {"TEXT", "value"}, {"Empty", ""},   {"Expand", "%HOME%"},
      {"Number", "def"}, {"Bytes", "def"},  {"List", "def"}, {"Missing", "def"},
  };
  TQvRegistry reader(RegAccess::Read);
  ASSERT_TRUE(reader.OpenKey("Software\\Qv", false));
  for (const Case& c : cases) EXPECT_EQ(reader.ReadStringDef(c.name, "def"), c.expected) << c.name;

  // A key that cannot be opened leaves the root's (empty) values: the default again.
  TQvRegistry missing(RegAccess::Read);
  // When OpenKey fails, reads see no values and answer the default.
  EXPECT_FALSE(missing.OpenKey("Software\\Nowhere", false));
  EXPECT_EQ(missing.ReadStringDef("Text", "def"), "def");
  ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

}  // namespace
