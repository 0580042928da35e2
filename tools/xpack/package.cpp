// The package filers of xpack: payloads streamed from their files, and through a CRC-32.
#include "package.h"

#include "install/fileitems.h"
#include "persistence/codec.h"
#include "persistence/streams.h"

namespace xpack {

X_CLASS_IMPL(TXPackFiler);
X_CLASS_IMPL(TXDumpFiler);

namespace {

// Hands the container each payload straight from its file.
class TXPackFilerGroup : public TXInstallFilerGroup {
 public:
  const TBuildPlan* Plan = nullptr;

 protected:
  TStream* PayloadSource(TXUIFileItem* Item, TXOwn<TStream>& Holder) override {
    // The lookup runs only with a plan; without one, the default iterator is never compared, since
    // !Plan is checked first.
    auto found = Plan ? Plan->Payloads.find(Item) : decltype(Plan->Payloads.end()){};
    // Items the plan does not name keep the base class's source.
    if (!Plan || found == Plan->Payloads.end())
      return TXInstallFilerGroup::PayloadSource(Item, Holder);
    auto file = New<TFileStream>();
    const std::string path = found->second.string();
    if (!file->Open(path, TFileMode::fmOpenRead, platform::FileShare::DenyWrite)) {
      // A file that cannot be opened records its path and reason and yields no source.
      SetError(XErr::FileOpen, file->LastError(), path + ": " + file->LastErrorText());
      return nullptr;
    }
    // Holder owns the stream, which keeps the file open after return; the returned raw pointer is
    // only borrowed.
    Holder = std::move(file);
    return Holder.get();
  }
};

// Counts the bytes written to it and their CRC-32; keeps none of them.
class TCrcSink : public TNullStream {
 public:
  TPayloadInfo* Info = nullptr;
  int64_t Write(const void* Buffer, int64_t Count) override {
    int64_t done = TNullStream::Write(Buffer, Count);
    if (done > 0 && Info) {
      // Crc is chained from its previous value, so successive writes give the CRC-32 of the whole
      // payload; only bytes the null stream reports as written are counted.
      Info->Crc = xcodec::Crc32(Info->Crc, Buffer, static_cast<size_t>(done));
      Info->Size += done;
    }
    return done;
  }
};

class TXDumpFilerGroup : public TXInstallFilerGroup {
 public:
  TPayloadInfos* Payloads = nullptr;

 protected:
  TStream* PayloadTarget(TXUIFileItem* Item, TXOwn<TStream>& Holder) override {
    if (!Payloads) return TXInstallFilerGroup::PayloadTarget(Item, Holder);
    auto sink = New<TCrcSink>();
    TPayloadInfo& info = (*Payloads)[Item];
    // Resetting makes an item seen again start from zero; the pointer stays valid because
    // unordered_map never moves its elements on insert.
    info = {};
    sink->Info = &info;
    Holder = std::move(sink);
    return Holder.get();
  }
};

}  // namespace

TXOwn<TXInstallFilerGroup> TXPackFiler::NewGroup() {
  auto group = New<TXPackFilerGroup>();
  group->Plan = Plan;
  return group;
}

TXOwn<TXInstallFilerGroup> TXDumpFiler::NewGroup() {
  auto group = New<TXDumpFilerGroup>();
  group->Payloads = &Payloads;
  return group;
}

}  // namespace xpack
