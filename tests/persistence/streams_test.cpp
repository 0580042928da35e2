// Streams (memory, file, null), the platform file API under them, and the zlib/CRC helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "persistence/codec.h"
#include "platform/files.h"
#include "support/sandbox.h"

namespace {

using namespace ptest;

// Checks the stream classes and codec helpers through their observable results. Memory streams
// seek, grow, lend write room and copy; file streams open under modes, and their share flags
// conflict like locks; the platform file calls report failures through a FileError instead of
// throwing; and the deflate, inflate and CRC helpers are compared with the Zlib and Crc helpers
// used as expectations. FileText reads a whole file in binary mode, so bytes written through a
// TFileStream can be checked without going through that class. Each test makes its own streams
// and, where it needs files, its own TempDir, so no state carries over between tests.
std::string FileText(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TEST(MemoryStreamTest, ReadWriteSeekAndGapsOfZeros) {
  TXOwn<TMemoryStream> m = New<TMemoryStream>();
  EXPECT_EQ(m->Write("abcdef", 6), 6);
  EXPECT_EQ(m->Position(), 6);
  // Seek returns the new position, so each call can be checked against the offset it should reach.
  EXPECT_EQ(m->Seek(2, TSeekOrigin::soBeginning), 2);
  char buf[8] = {};
  EXPECT_EQ(m->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  // One byte before the end of the 6-byte stream is 5, so only one byte is left for the read that
  // follows.
  EXPECT_EQ(m->Seek(-1, TSeekOrigin::soEnd), 5);
  EXPECT_EQ(m->Read(buf, 8), 1);  // short read at the end
  EXPECT_EQ(m->Read(buf, 8), 0);
  // From the end of 6 bytes, -7 would be position -1; the seek reports -1 and the position stays
  // at 6, where the short reads left it.
  EXPECT_EQ(m->Seek(-7, TSeekOrigin::soEnd), -1);  // before the start
  EXPECT_EQ(m->Position(), 6);
  // 6 + 3 = 9, which is past the size, so a read there returns 0 bytes. The write of Z at 9 grows
  // the stream to 10 and fills positions 6 to 8 with zeros.
  EXPECT_EQ(m->Seek(3, TSeekOrigin::soEnd), 9);  // beyond the end is allowed
  EXPECT_EQ(m->Read(buf, 1), 0);
  EXPECT_EQ(m->Write("Z", 1), 1);
  EXPECT_EQ(m->ToString(), std::string("abcdef\0\0\0Z", 10));
  // ReadBuffer answers with a bool, unlike Read, which returns a count. After the rewind, 4 of the
  // 10 bytes can be read, so it succeeds.
  EXPECT_FALSE(m->ReadBuffer(buf, 1));  // at the end
  m->SetPosition(0);
  EXPECT_TRUE(m->ReadBuffer(buf, 4));
}

TEST(MemoryStreamTest, SizeCapacityAndWriteRoom) {
  TXOwn<TMemoryStream> m = New<TMemoryStream>();
  ASSERT_TRUE(m->SetSize(10));
  EXPECT_EQ(m->ToString(), std::string(10, '\0'));
  m->SetPosition(10);
  ASSERT_TRUE(m->SetSize(4));  // shrinking keeps the block, moves the position back
  EXPECT_EQ(m->Position(), 4);
  EXPECT_GE(m->Capacity(), 10);
  int64_t room = 0;
  // WriteRoom exposes the spare block from the position (4) up to the capacity, so the room equals
  // Capacity() - 4; CommitWrite(2) then counts the two bytes stored into it and the size becomes
  // 6.
  uint8_t* p = m->WriteRoom(&room);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(room, m->Capacity() - 4);
  p[0] = 'x';
  p[1] = 'y';
  m->CommitWrite(2);
  EXPECT_EQ(m->Size(), 6);
  EXPECT_EQ(m->ToString().substr(4), "xy");
  // Clear drops the block itself, not just the contents: the capacity goes to 0 and no write room
  // is offered.
  m->Clear();
  EXPECT_EQ(m->Capacity(), 0);
  EXPECT_EQ(m->WriteRoom(&room), nullptr);
  EXPECT_EQ(room, 0);
  // SetCapacity reserves space without adding bytes: the size stays 0, so PeekMemory finds nothing
  // at offset 0.
  m->SetCapacity(100);
  EXPECT_EQ(m->Capacity(), 100);
  EXPECT_EQ(m->PeekMemory(0, 1), nullptr);  // no bytes yet
}

TEST(MemoryStreamTest, CopyFromCopiesInPiecesAndStopsAtShortSources) {
  // 3 MiB plus 5 bytes, so copying from position 5 should return exactly 3 * 1024 * 1024 bytes.
  const std::string data = RandomPayload(3 * 1024 * 1024 + 5);
  TXOwn<TMemoryStream> src = MemoryOf(data);
  TXOwn<TMemoryStream> dst = New<TMemoryStream>();
  src->SetPosition(5);
  // A count of -1 copies everything from the current source position to its end.
  EXPECT_EQ(dst->CopyFrom(src.get(), -1), static_cast<int64_t>(data.size()) - 5);
  EXPECT_TRUE(dst->ToString() == data.substr(5));
  src->SetPosition(data.size() - 10);
  // Only 10 bytes remain but 11 are asked for, so the copy reports -1 instead of a short count.
  EXPECT_EQ(dst->CopyFrom(src.get(), 11), -1);
}

// ---------------------------------------------------------------------------------------------
// TFileStream and the platform file API

TEST(FileStreamTest, ModesCreateOpenAndTruncate) {
  testsupport::TempDir dir;
  std::string path = (dir.Path() / "f.bin").string();
  TXOwn<TFileStream> f = New<TFileStream>();
  EXPECT_FALSE(f->Open(path, TFileMode::fmOpenRead));
  EXPECT_EQ(f->LastError(), 2);  // ENOENT
  EXPECT_FALSE(f->LastErrorText().empty());
  // A closed stream refuses even a zero-byte read with -1.
  EXPECT_EQ(f->Read(nullptr, 0), -1);  // closed

  ASSERT_TRUE(f->Open(path, TFileMode::fmCreate, platform::FileShare::Exclusive));
  EXPECT_TRUE(f->WriteBuffer("hello world", 11));
  EXPECT_EQ(f->Size(), 11);
  // The file holds 11 bytes; seeking to 20 and writing one byte makes it 21 bytes long, with the 9
  // bytes from 11 to 19 left as zeros.
  EXPECT_EQ(f->Seek(20, TSeekOrigin::soBeginning), 20);
  EXPECT_TRUE(f->WriteBuffer("!", 1));  // beyond the end: zeros in the gap
  EXPECT_TRUE(f->Close());
  EXPECT_EQ(FileText(path), std::string("hello world") + std::string(9, '\0') + "!");

  ASSERT_TRUE(f->Open(path, TFileMode::fmOpenReadWrite, platform::FileShare::Exclusive));
  // Truncating to 5 leaves just "hello", so a read of 16 bytes from the start returns 5.
  EXPECT_TRUE(f->SetSize(5));
  char buf[16];
  EXPECT_EQ(f->Read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_TRUE(f->Close());

  ASSERT_TRUE(f->Open(path, TFileMode::fmOpenRead));
  // Writing through a read-only open fails with -1 and leaves a nonzero LastError.
  EXPECT_EQ(f->Write("x", 1), -1);  // read only
  EXPECT_NE(f->LastError(), 0);
  EXPECT_TRUE(f->Close());

  // Opening an existing file with fmCreate empties it to 0 bytes.
  ASSERT_TRUE(f->Open(path, TFileMode::fmCreate, platform::FileShare::Exclusive));
  EXPECT_EQ(f->Size(), 0);  // emptied
  EXPECT_TRUE(f->Close());
  std::string other = (dir.Path() / "g.bin").string();
  // fmOpenOrCreate creates the missing g.bin instead of failing the way fmOpenRead did.
  ASSERT_TRUE(f->Open(other, TFileMode::fmOpenOrCreate, platform::FileShare::DenyWrite));
  EXPECT_TRUE(platform::FileExists(other));
  EXPECT_FALSE(platform::FileExists(dir.Path().string()));  // a folder is no file
}

TEST(FileStreamTest, ShareModesConflictAsLocks) {
  testsupport::TempDir dir;
  std::string path = (dir.Path() / "s.bin").string();
  { std::ofstream(path) << "x"; }
  using platform::FileShare;
  struct TCase {
    FileShare first;
    FileShare second;
    bool secondOpens;
  };
  // Each row opens the file with the first share flag, then tries a second open with the other
  // flag. Exclusive clashes with DenyWrite in either order, while DenyNone lets the second open
  // succeed even next to Exclusive.
  const TCase cases[] = {
      {FileShare::DenyWrite, FileShare::DenyWrite, true},
      {FileShare::DenyWrite, FileShare::Exclusive, false},
      {FileShare::Exclusive, FileShare::DenyWrite, false},
      {FileShare::Exclusive, FileShare::Exclusive, false},
      {FileShare::Exclusive, FileShare::DenyNone, true},
      {FileShare::DenyNone, FileShare::Exclusive, true},
  };
  for (const TCase& t : cases) {
    TXOwn<TFileStream> a = New<TFileStream>();
    TXOwn<TFileStream> b = New<TFileStream>();
    ASSERT_TRUE(a->Open(path, TFileMode::fmOpenReadWrite, t.first));
    EXPECT_EQ(b->Open(path, TFileMode::fmOpenReadWrite, t.second), t.secondOpens)
        << static_cast<int>(t.first) << " " << static_cast<int>(t.second);
    if (!t.secondOpens) {
      // Every refused open gives this same fixed message.
      EXPECT_EQ(b->LastErrorText(), "The file is in use by another process");
    }
  }
  // A refused create does not empty the file.
  TXOwn<TFileStream> holder = New<TFileStream>();
  // The holder denies writers; the exclusive create must be refused before it truncates anything,
  // so the one byte "x" written above survives.
  ASSERT_TRUE(holder->Open(path, TFileMode::fmOpenRead, FileShare::DenyWrite));
  TXOwn<TFileStream> creator = New<TFileStream>();
  EXPECT_FALSE(creator->Open(path, TFileMode::fmCreate, FileShare::Exclusive));
  EXPECT_EQ(FileText(path), "x");
}

TEST(FileStreamTest, PlatformCallsAnswerErrorsWithoutThrowing) {
  platform::FileError e;
  EXPECT_EQ(
      platform::OpenFile("/nonexistent-dir/x", platform::FileAccess::Read,
                         platform::FileCreation::OpenExisting, platform::FileShare::DenyNone, &e),
      platform::kNoFile);
  EXPECT_EQ(e.Code, 2);
  EXPECT_FALSE(e.Message.empty());
  // done starts at 99 so the test can see the failed read reset it to 0.
  size_t done = 99;
  EXPECT_FALSE(platform::ReadFileAt(platform::kNoFile, 0, nullptr, 1, &done, &e));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(e.Code, 9);  // EBADF
  uint64_t size = 0;
  EXPECT_FALSE(platform::GetFileSize(platform::kNoFile, &size, &e));
  EXPECT_FALSE(platform::CloseFile(platform::kNoFile, &e));
  EXPECT_FALSE(platform::DeleteFile("/nonexistent-dir/x", &e));
  // e still holds what the failed DeleteFile of the missing path left, so its message must match
  // the text for code 2.
  EXPECT_EQ(platform::SystemErrorMessage(2), e.Message);
}

// ---------------------------------------------------------------------------------------------
// zlib and CRC helpers

TEST(CodecTest, DeflateMatchesZlibsOneCallCompressionAndCrc) {
  // The inputs run from empty and one byte up to a large text with random bytes appended.
  const std::string cases[] = {"", "a", TextPayload(100000, 3),
                               TextPayload(3 * 1024 * 1024, 4) + RandomPayload(70000)};
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    TXOwn<TMemoryStream> src = MemoryOf(data);
    TXOwn<TMemoryStream> out = New<TMemoryStream>();
    // crc and stored start at values Deflate must overwrite, so a call that left them alone would
    // be caught.
    uint32_t crc = 1;
    int64_t stored = -1;
    ASSERT_EQ(xcodec::Deflate(src.get(), src->Size(), out.get(), 6, &crc, &stored, nullptr),
              xcodec::TZResult::Ok);
    EXPECT_EQ(crc, Crc(data));
    EXPECT_EQ(stored, out->Size());
    EXPECT_TRUE(out->ToString() == Zlib(data));
    // Deflate consumes exactly the count it was given and leaves the source at its end.
    EXPECT_EQ(src->Position(), src->Size());
    TXOwn<TMemoryStream> buffered = New<TMemoryStream>();
    // DeflateBuffer with all its optional outputs null must still produce the same bytes as the
    // stream version.
    ASSERT_EQ(xcodec::DeflateBuffer(data.data(), data.size(), buffered.get(), 6, nullptr, nullptr,
                                    nullptr),
              xcodec::TZResult::Ok);
    EXPECT_TRUE(buffered->ToString() == out->ToString());
    EXPECT_EQ(xcodec::Crc32(data.data(), data.size()), Crc(data));
    uint32_t streamCrc = 0;
    // Deflate left the source at its end, and StreamCrc32 reads from the current position, so the
    // rewind is needed.
    src->SetPosition(0);
    EXPECT_TRUE(xcodec::StreamCrc32(src.get(), src->Size(), &streamCrc));
    EXPECT_EQ(streamCrc, Crc(data));
  }
}

TEST(CodecTest, InflateFromFilesAndMemoryWithTrailingBytes) {
  testsupport::TempDir dir;
  const std::string data = TextPayload(1500000, 8);
  const std::string z = Zlib(data) + "trailing";
  std::string path = (dir.Path() / "z.bin").string();
  { std::ofstream(path, std::ios::binary) << "pre" << z; }
  TXOwn<TFileStream> file = New<TFileStream>();
  ASSERT_TRUE(file->Open(path, TFileMode::fmOpenRead));
  TXOwn<TMemoryStream> mem = MemoryOf("pre" + z);
  // The same checks run against a file source and a memory source.
  for (TStream* src : {static_cast<TStream*>(file.get()), static_cast<TStream*>(mem.get())}) {
    ASSERT_TRUE(src->SetPosition(3));
    TXOwn<TMemoryStream> out = New<TMemoryStream>();
    uint32_t crc = 0;
    int64_t produced = 0;
    // The count includes the trailing bytes and the output bound is INT64_MAX, so only the end of
    // the zlib stream stops the inflate; the final position, 3 + z.size() - 8, shows the trailing
    // bytes were not consumed.
    ASSERT_EQ(xcodec::Inflate(src, static_cast<int64_t>(z.size()), out.get(), INT64_MAX, &crc,
                              &produced, nullptr),
              xcodec::TZResult::Ok);
    EXPECT_TRUE(out->ToString() == data);
    EXPECT_EQ(crc, Crc(data));
    EXPECT_EQ(produced, static_cast<int64_t>(data.size()));
    // The source is left right after the zlib stream.
    EXPECT_EQ(src->Position(), static_cast<int64_t>(3 + z.size() - 8));
  }
}

TEST(CodecTest, LenientInflateKeepsWhatItHadBeforeDamage) {
  const std::string data = TextPayload(200000, 6);
  const std::string z = Zlib(data);
  EXPECT_TRUE(xcodec::InflateBytesLenient(z) == data);
  // Half of the compressed stream gives a nonempty result that is shorter than the data and a
  // prefix of it.
  std::string cut = xcodec::InflateBytesLenient(z.substr(0, z.size() / 2));
  EXPECT_GT(cut.size(), 0u);
  EXPECT_LT(cut.size(), data.size());
  EXPECT_TRUE(data.compare(0, cut.size(), cut) == 0);
  // Input that is not zlib at all gives an empty result rather than a failure.
  EXPECT_EQ(xcodec::InflateBytesLenient("garbage"), "");
  EXPECT_EQ(xcodec::InflateBytesLenient(z, 1000).size(), 0u);  // stops before passing the bound
}

}  // namespace
