// The error records and the error channel.
#include <gtest/gtest.h>

#include <thread>

#include "framework/errors.h"

namespace {

// Expects `op` to raise EXError with `message`.
template <class Op>
void ExpectRaises(Op op, const char* message) {
  try {
    op();
    // If op returns normally, FAIL records the failure and leaves this function, so the catch
    // below only ever sees an EXError thrown by op; any other exception type passes straight
    // through to the test.
    FAIL() << "nothing raised, expected " << message;
  } catch (const EXError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// Each test starts with the channel open and code 0, whatever the previous test left behind,
// including a closed channel; TearDown reopens it in case the test closed it.
class ErrorChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenErrorChannel();
    ClearError();
  }
  void TearDown() override { OpenErrorChannel(); }
};

TEST_F(ErrorChannelTest, OnlyTheMainThreadsRecordExists) {
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(ErrorRegistryCount(), 1);
  // The worker has no record of its own: its SetError lands in the main thread's record, so the
  // registry still holds one record afterwards.
  std::thread([] {
    SetError(44);
    EXPECT_EQ(GetErrorCode(), 44);
  }).join();
  EXPECT_EQ(GetErrorCode(), 44);  // the worker wrote the main thread's record
  EXPECT_EQ(ErrorRegistryCount(), 1);
}

TEST_F(ErrorChannelTest, SetIfNoneKeepsTheFirstCodeAndRaisesWithIt) {
  SetError(44, 0, "first");
  // SetErrorIfNone keeps the recorded 44 and its text, and when asked to raise it raises with the
  // kept code, "44", not with 45.
  ExpectRaises([] { SetErrorIfNone(45, 0, {}, true); }, "44");
  EXPECT_EQ(GetErrorCode(), 44);
  EXPECT_EQ(GetErrorText(), "first");
  // A negative code is still raised when asked, with its own number as the message.
  ExpectRaises([] { SetError(-1, 0, {}, true); }, "-1");
}

TEST_F(ErrorChannelTest, RaiseWithNothingRecordedRecordsThree) {
  // With nothing recorded, RaiseError first records code 3 and then raises with it.
  ExpectRaises([] { RaiseError(); }, "3");
  EXPECT_EQ(GetErrorCode(), 3);
}

TEST_F(ErrorChannelTest, ReportClearsOnSuccessReportIfNoneKeeps) {
  SetError(31, 2, "file.txt");
  // Trace: 31 is set; ReportErrorIfNone never replaces it, either on success or on failure;
  // ReportError(true) clears code and text; only then does a failing ReportErrorIfNone record its
  // 45.
  ReportErrorIfNone(true, 44);
  EXPECT_EQ(GetErrorCode(), 31);
  ReportErrorIfNone(false, 44);
  EXPECT_EQ(GetErrorCode(), 31);
  ReportError(true, 44);
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(GetErrorText(), "");
  ReportErrorIfNone(false, 45);
  EXPECT_EQ(GetErrorCode(), 45);
}

TEST(ErrorRecordTest, ClearKeepsTheCodeSets) {
  TXErrorData e;
  e.Init(4, 13, "Permission denied");
  e.Options.RaiseCodes = 1u << 5;
  e.Options.SeenCodes = 1u << 4;
  // Clear empties code, detail and text but keeps both code sets, while Init below resets
  // RaiseCodes to 0.
  e.Clear();
  EXPECT_EQ(e.Code, 0);
  EXPECT_EQ(e.Detail, 0);
  EXPECT_EQ(e.Text, "");
  EXPECT_EQ(e.Options.RaiseCodes, 1u << 5);
  EXPECT_EQ(e.Options.SeenCodes, 1u << 4);
  e.Init(1, 0, {});
  EXPECT_EQ(e.Options.RaiseCodes, 0u);
}

// Each case gives a code, the raise set, the expected seen set afterwards and whether CheckRaise
// throws. Code 44 marks bit 44 as seen, and codes of 64 and above mark bit 3. Bit 0 of the raise
// set raises any nonzero code, even a negative one, which marks no bit as seen. Code 0 touches
// nothing.
TEST(ErrorRecordTest, CheckRaiseByCodeSets) {
  struct Case {
    int32_t code;
    uint64_t raise;
    uint64_t seenAfter;
    bool raises;
  } cases[] = {
      {0, 1, 0, false},         // nothing recorded: nothing at all
      {70, 0, 1u << 3, false},  // 64 and more count as 3; empty raise set
      {70, 1u << 3, 1u << 3, true},
      {44, 1, uint64_t{1} << 44, true},  // bit 0: every code
      {44, 1u << 5, uint64_t{1} << 44, false},
      {-1, 1, 0, true},  // negative: in no set, but bit 0 still raises
      {-1, 1u << 3, 0, false},
  };
  for (const Case& c : cases) {
    TXErrorData e;
    e.Init(c.code, 0, {});
    e.Options.RaiseCodes = c.raise;
    bool raised = false;
    try {
      e.CheckRaise();
    } catch (const EXError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.code;
    EXPECT_EQ(e.Options.SeenCodes, c.seenAfter) << c.code;
  }
}

TEST_F(ErrorChannelTest, ClosedChannelAnswersThreeAndIgnoresWrites) {
  SetError(44, 0, "x");
  CloseErrorChannel(0);
  // A closed channel answers code 3 and empty text, ignores writes and raise requests without
  // throwing, and keeps no records at all.
  EXPECT_EQ(GetErrorCode(), 3);
  EXPECT_EQ(GetErrorText(), "");
  EXPECT_NO_THROW(SetError(45, 0, {}, true));
  EXPECT_NO_THROW(RaiseError());
  EXPECT_EQ(ErrorRegistryCount(), 0);
  OpenErrorChannel();
  // Reopening creates a new main-thread record, so the 44 set before closing is gone.
  EXPECT_EQ(GetErrorCode(), 0);  // a fresh main-thread record
}

}  // namespace
