// Request parameters: the POST and GET writers, the standard groups with a known language,
// locale and display, the program's own version, and the service as the registry answers it.
#include "net/params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/services.h"
#include "locale/aplocale.h"
#include "locale/lgtable.h"
#include "platform/display.h"
#include "platform/fileversion.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a POST writer's lines, split at the first "=".
TPairs PairsOf(const TStrings& lines) {
  TPairs pairs;
  for (const std::string& line : lines.Lines()) {
    const size_t eq = line.find('=');
    pairs.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  return pairs;
}

std::vector<std::string> NamesOf(const TPairs& pairs) {
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

std::string ExpectedVersionText() {
  return std::to_string(TERVIK_TEST_VERSION_MAJOR) + "." +
         std::to_string(TERVIK_TEST_VERSION_MINOR) + "." +
         std::to_string(TERVIK_TEST_VERSION_RELEASE) + "." +
         std::to_string(TERVIK_TEST_VERSION_BUILD);
}

// Sets LC_ALL for one test and restores it afterwards.
class ScopedLcAll {
 public:
  explicit ScopedLcAll(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
    ::setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (saved_)
      ::setenv("LC_ALL", saved_->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }
  ScopedLcAll(const ScopedLcAll&) = delete;
  ScopedLcAll& operator=(const ScopedLcAll&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Every test starts with the service registered, the word table switched to Croatian (word 1
// "1050", word 2 "hr"), the user's locale German and no display.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = RegisterHTTPParamsService();
    Lg()->Clear();
    ASSERT_TRUE(Lg()->AddWord(kWordLgID, "1050"));
    ASSERT_TRUE(Lg()->AddWord(kWordLgIso, "hr"));
    lines_ = New<TStringList>();
  }
  void TearDown() override {
    platform::SetDisplayProvider(nullptr);
    FreeLanguageTable();
    UnregisterService(IXHTTPParamsService::kIID);
  }
  static void SetDisplay(int32_t width, int32_t height) {
    platform::SetDisplayProvider([=] { return platform::TDisplayInfo{width, height, 96, 96}; });
  }

  ScopedLcAll locale_{"de_DE.UTF-8"};
  TXRef<IXHTTPParamsService> service_;
  TXOwn<TStringList> lines_;
};

// The German user and Croatian interface of the fixture as AddLanguage writes them.
const TPairs kLanguagePairs = {
    {"lg", "041a"}, {"lgiso", "hr"}, {"loc", "0407"}, {"locp", "0007"}, {"lociso", "de-DE"}};

// ---------------------------------------------------------------------------------------------
// The registry.

TEST_F(ParamsTest, TheRegistryAnswersTheServiceByItsIdAndNothingForOtherIds) {
  TXRef<IInterface> found = FindService("{541D22B2-C37E-4976-BCC4-70764FDB1801}");
  ASSERT_TRUE(found);
  EXPECT_EQ(Supports<IXHTTPParamsService>(found.Get()), service_.Get());
  EXPECT_EQ(FindServiceOf<IXHTTPParamsService>().Get(), service_.Get());

  EXPECT_FALSE(FindService("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_FALSE(FindService(IXHTTPParamsWriter::kIID));
  EXPECT_FALSE(FindService("{541d22b2-c37e-4976-bcc4-70764fdb1801}"));  // ids are exact
  EXPECT_FALSE(FindService(""));
  EXPECT_FALSE(RegisterService("", TXRef<IInterface>(service_.Get())));
}

TEST_F(ParamsTest, UnregisteringAndReplacingChangeWhatIsFound) {
  const int32_t held = dynamic_cast<TXHTTPParamsService*>(service_.Get())->RefCount();
  TXRef<IXHTTPParamsService> second = RegisterHTTPParamsService();
  EXPECT_NE(second.Get(), service_.Get());
  EXPECT_EQ(FindServiceOf<IXHTTPParamsService>().Get(), second.Get());
  // The replaced service was released by the registry.
  EXPECT_EQ(dynamic_cast<TXHTTPParamsService*>(service_.Get())->RefCount(), held - 1);

  EXPECT_TRUE(UnregisterService(IXHTTPParamsService::kIID));
  EXPECT_FALSE(FindService(IXHTTPParamsService::kIID));
  EXPECT_FALSE(FindServiceOf<IXHTTPParamsService>());
  EXPECT_FALSE(UnregisterService(IXHTTPParamsService::kIID));
}

TEST_F(ParamsTest, AnObjectOfAnotherInterfaceIsNotAnsweredAsTheService) {
  TXRef<IXHTTPParamsWriter> writer = service_->GetWriter();
  ASSERT_TRUE(RegisterService(IXHTTPParamsService::kIID, TXRef<IInterface>(writer.Get())));
  EXPECT_TRUE(FindService(IXHTTPParamsService::kIID));
  EXPECT_FALSE(FindServiceOf<IXHTTPParamsService>());
}

TEST_F(ParamsTest, TheServiceIsAskedFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 500; ++i) {
        TXRef<IXHTTPParamsService> service = FindServiceOf<IXHTTPParamsService>();
        if (!service) {
          ++wrong[t];
          continue;
        }
        const std::string n = std::to_string(i);
        if (service->GetWriter("t=" + std::to_string(t))->Add("i", n)->GetText() !=
            "t=" + std::to_string(t) + "&i=" + n)
          ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// ---------------------------------------------------------------------------------------------
// Writers.

TEST_F(ParamsTest, PostWritersAppendNameEqualsValueLines) {
  service_->ClearPostWriter(lines_.get())->Add("app", "tervik")->Add("ver", "5.3");
  EXPECT_EQ(lines_->Lines(), (std::vector<std::string>{"app=tervik", "ver=5.3"}));

  // An empty value leaves the name and the equals sign.
  service_->ClearPostWriter(lines_.get())->Add("ver", "");
  EXPECT_EQ(lines_->Lines(), (std::vector<std::string>{"ver="}));
}

TEST_F(ParamsTest, ClearPostWriterEmptiesTheListAndPostWriterKeepsIt) {
  struct TCase {
    const char* name;
    bool clear;
    std::vector<std::string> expected;
  };
  const TCase cases[] = {
      {"ClearPostWriter", true, {"b=2"}},
      {"PostWriter", false, {"old=1", "older=0", "b=2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    lines_->ClearLines();
    lines_->Add("old=1");
    lines_->Add("older=0");
    TXRef<IXHTTPParamsWriter> writer =
        c.clear ? service_->ClearPostWriter(lines_.get()) : service_->PostWriter(lines_.get());
    writer->Add("b", "2");
    EXPECT_EQ(lines_->Lines(), c.expected);
  }
}

TEST_F(ParamsTest, GetTextOfEachWriter) {
  struct TCase {
    const char* name;
    TXRef<IXHTTPParamsWriter> writer;
    std::string expected;
  };
  lines_->Add("kept=1");
  const TCase cases[] = {
      {"GET, empty", service_->GetWriter(), "a=1&b=2"},
      {"GET, with a query", service_->GetWriter("x=0"), "x=0&a=1&b=2"},
      {"own POST list", service_->OwnPostWriter(), "a=1\r\nb=2\r\n"},
      {"own POST list, first line", service_->OwnPostWriter("first"), "first\r\na=1\r\nb=2\r\n"},
      {"POST over a list", service_->PostWriter(lines_.get()), "kept=1\r\na=1\r\nb=2\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.writer->Add("a", "1")->Add("b", "2")->GetText(), c.expected);
  }
  EXPECT_EQ(service_->GetWriter("x=0")->Add("a", "1")->GetText(), "x=0&a=1");
  EXPECT_EQ(service_->GetWriter()->GetText(), "");
  EXPECT_EQ(service_->OwnPostWriter()->GetText(), "");
}

TEST_F(ParamsTest, ValuesAreStoredUnchangedByEveryWriter) {
  const std::string values[] = {"a&b", "k=v", "one\r\ntwo", "x\ny", "% +"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    EXPECT_EQ(service_->GetWriter()->Add("n", value)->GetText(), "n=" + value);
    EXPECT_EQ(service_->GetWriter("q=1")->Add("n", value)->GetText(), "q=1&n=" + value);
    service_->ClearPostWriter(lines_.get())->Add("n", value);
    ASSERT_EQ(lines_->Count(), 1);
    EXPECT_EQ((*lines_)[0], "n=" + value);
    EXPECT_EQ(service_->OwnPostWriter()->Add("n", value)->GetText(), "n=" + value + "\r\n");
  }
}

TEST_F(ParamsTest, EveryOperationAnswersTheWriterItselfAndAChainKeepsItAlive) {
  TXRef<IXHTTPParamsWriter> writer = service_->OwnPostWriter();
  SetDisplay(1920, 1080);
  const TXRef<IXHTTPParamsWriter> answers[] = {
      writer->Add("a", "1"), writer->AddLanguage(),    writer->AddScreen(),
      writer->AddVersion(),  writer->AddEnvironment(), writer->AddApplication("x", "y", "z"),
  };
  for (const TXRef<IXHTTPParamsWriter>& answer : answers) EXPECT_EQ(answer.Get(), writer.Get());

  // The writer made in the chain lives as long as the chain's answer is held.
  TXRef<IXHTTPParamsWriter> chained = service_->OwnPostWriter("first")->Add("a", "1");
  EXPECT_EQ(chained->Add("b", "2")->GetText(), "first\r\na=1\r\nb=2\r\n");
}

TEST_F(ParamsTest, WritersCountPlainlyAndTheServiceAtomically) {
  TXRef<IXHTTPParamsWriter> writers[] = {service_->OwnPostWriter(), service_->GetWriter(),
                                         service_->PostWriter(lines_.get())};
  for (const auto& w : writers) {
    auto* managed = dynamic_cast<TXCustomHTTPParamsWriter*>(w.Get());
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->RefCountMode(), 1);
  }
  EXPECT_EQ(dynamic_cast<TXHTTPParamsService*>(service_.Get())->RefCountMode(), 2);
}

// ---------------------------------------------------------------------------------------------
// Standard groups.

TEST_F(ParamsTest, AddLanguageWritesTheInterfaceAndTheUserLanguage) {
  service_->ClearPostWriter(lines_.get())->AddLanguage();
  EXPECT_EQ(PairsOf(*lines_), kLanguagePairs);
}

TEST_F(ParamsTest, AddLanguageTakesTheUserLanguageFromTheLocaleServiceWhenThereIsOne) {
  std::optional<ScopedLcAll> english(std::in_place, "en_US.UTF-8");
  TXOwn<TXAPLocale> locale = New<TXAPLocale>();  // reads the user's language now: 0x0409
  english.reset();                               // back to German in the environment
  service_->ClearPostWriter(lines_.get())->AddLanguage();
  const TPairs expected = {
      {"lg", "041a"}, {"lgiso", "hr"}, {"loc", "0409"}, {"locp", "0009"}, {"lociso", "en-US"}};
  EXPECT_EQ(PairsOf(*lines_), expected);
}

TEST_F(ParamsTest, AddLanguageFollowsTheWordTable) {
  FreeLanguageTable();
  ASSERT_TRUE(Lg()->AddWord(kWordLgID, "7"));
  ASSERT_TRUE(Lg()->AddWord(kWordLgIso, "de"));
  service_->ClearPostWriter(lines_.get())->AddLanguage();
  ASSERT_GE(lines_->Count(), 2);
  EXPECT_EQ((*lines_)[0], "lg=0007");
  EXPECT_EQ((*lines_)[1], "lgiso=de");
}

TEST_F(ParamsTest, AddScreenWritesTheSizeAndTheAspectDigit) {
  struct TCase {
    int32_t width, height;
    TPairs expected;
  };
  const TCase cases[] = {
      {1920, 1080, {{"scr", "1920x1080"}, {"scrr", "7"}}},
      {1280, 1024, {{"scr", "1280x1024"}, {"scrr", "2"}}},
      {1024, 768, {{"scr", "1024x768"}, {"scrr", "3"}}},
      {1600, 1200, {{"scr", "1600x1200"}, {"scrr", "3"}}},
      {1000, 1000, {{"scr", "1000x1000"}, {"scrr", "0"}}},
      {768, 1024, {{"scr", "768x1024"}, {"scrr", "7"}}},  // 0.75
      {1920, 0, {}},
      {0, 1080, {}},
      {0, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SetDisplay(c.width, c.height);
    service_->ClearPostWriter(lines_.get())->AddScreen();
    EXPECT_EQ(PairsOf(*lines_), c.expected);
  }
  // Headless: no provider, a 0 x 0 display, nothing added.
  platform::SetDisplayProvider(nullptr);
  EXPECT_EQ(service_->GetWriter("a=1")->AddScreen()->GetText(), "a=1");
}

TEST_F(ParamsTest, AddVersionWritesTheProgramsStampedVersion) {
  service_->ClearPostWriter(lines_.get())->AddVersion();
  EXPECT_EQ(PairsOf(*lines_), (TPairs{{"version", ExpectedVersionText()}}));
}

TEST_F(ParamsTest, TheToolsCarryTheSameVersion) {
  uint32_t v[4] = {};
  ASSERT_TRUE(platform::ReadFileVersion(XINSTALL_PATH, &v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                std::to_string(v[3]),
            ExpectedVersionText());
}

TEST_F(ParamsTest, AddEnvironmentIsTheLanguageThenTheScreen) {
  SetDisplay(1280, 1024);
  service_->ClearPostWriter(lines_.get())->AddEnvironment();
  TPairs expected = kLanguagePairs;
  expected.insert(expected.end(), {{"scr", "1280x1024"}, {"scrr", "2"}});
  EXPECT_EQ(PairsOf(*lines_), expected);

  platform::SetDisplayProvider(nullptr);
  service_->ClearPostWriter(lines_.get())->AddEnvironment();
  EXPECT_EQ(PairsOf(*lines_), kLanguagePairs);
}

TEST_F(ParamsTest, AddApplicationWritesTheIdentityThenTheLanguage) {
  service_->ClearPostWriter(lines_.get())
      ->AddApplication("tervik", "5.3", "/cgi/orvane/orvane.php");
  TPairs expected = {{"app", "tervik"}, {"release", "5.3"}, {"cgi", "/cgi/orvane/orvane.php"}};
  expected.insert(expected.end(), kLanguagePairs.begin(), kLanguagePairs.end());
  EXPECT_EQ(PairsOf(*lines_), expected);
  EXPECT_EQ(
      NamesOf(PairsOf(*lines_)),
      (std::vector<std::string>{"app", "release", "cgi", "lg", "lgiso", "loc", "locp", "lociso"}));
  // The same on a GET writer.
  EXPECT_EQ(service_->GetWriter()->AddApplication("a", "r", "c")->GetText(),
            "app=a&release=r&cgi=c&lg=041a&lgiso=hr&loc=0407&locp=0007&lociso=de-DE");
}

TEST(AspectDigit, IsTheFirstDecimalDigitOfTheRatio) {
  struct TCase {
    int32_t width, height, digit;
  };
  const TCase cases[] = {{1920, 1080, 7}, {1280, 1024, 2}, {1024, 768, 3}, {1280, 800, 6},
                         {2560, 1080, 3}, {800, 600, 3},   {100, 0, 0},    {1, 3, 3}};
  for (const TCase& c : cases)
    EXPECT_EQ(AspectDigit(c.width, c.height), c.digit) << c.width << "x" << c.height;
}

}  // namespace
