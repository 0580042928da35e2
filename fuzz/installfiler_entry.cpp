/*
 * Reads one fuzz input both as an install package and as an undo log, and checks that whatever was
 * read survives a write and a read-back. CheckRead loads through Load, which sends the install
 * filer to LoadInstallScript and any other filer to LoadObject, and a failed load must leave a
 * nonzero error code. CheckRoundTrip saves with Save, loads the bytes into a fresh object of the
 * same type, compares the Outline of both, and saves again to demand identical bytes. The shared
 * error channel is cleared at the start of each CheckRead.
 */
#include "installfiler_entry.h"

#include "fuzz/container_entry.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/script.h"
#include "persistence/streams.h"

namespace {

TXOwn<TMemoryStream> StreamOf(const std::string& bytes) {
  TXOwn<TMemoryStream> s = New<TMemoryStream>();
  s->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

bool Load(const TXClass& filer, TStream* source, TXCustomUI* script) {
  // The filer is recognised by the address of its class object; from FuzzInstallFilerInput only
  // TXInstall scripts come with it.
  if (&filer == &TXInstallFiler::StaticClass())
    return LoadInstallScript(source, dynamic_cast<TXInstall*>(script));
  return LoadObject(source, filer, script);
}

std::string Save(const TXClass& filer, TXCustomUI* script, std::string& bytes) {
  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  if (!SaveObject(out.get(), filer, script))
    return std::string("a ") + std::string(filer.Name()) + " read does not save (error " +
           std::to_string(GetErrorCode()) + ")";
  bytes = out->ToString();
  return {};
}

// Class names and payloads of the items, one line each.
std::string Outline(TXCustomUI* script) {
  std::string outline;
  for (int i = 0; i < script->Items->Count(); ++i) {
    TObject* item = script->Items->Items(i);
    outline += item->ClassType().Name();
    // Only file items add a payload, so two outlines match when the item classes come in the same
    // order and every file item carries the same bytes.
    if (auto* file = dynamic_cast<TXUIFileItem*>(item))
      outline += " " + file->Data->DataStream->ToString();
    outline += "\n";
  }
  return outline;
}

template <class T>
std::string CheckRoundTrip(const TXClass& filer, T* script) {
  std::string first;
  if (std::string broken = Save(filer, script, first); !broken.empty()) return broken;
  TXOwn<T> again = New<T>();
  TXOwn<TMemoryStream> in = StreamOf(first);
  if (!Load(filer, in.get(), again.get()))
    return std::string("what a ") + std::string(filer.Name()) + " wrote does not read back (error " +
           std::to_string(GetErrorCode()) + ")";
  if (Outline(again.get()) != Outline(script)) return "items read back differ";
  std::string second;
  if (std::string broken = Save(filer, again.get(), second); !broken.empty()) return broken;
  // Comparing the two writes catches fields that read back differently without showing in the
  // outline.
  if (first != second) return std::string("a ") + std::string(filer.Name()) + " read back writes other bytes";
  return {};
}

template <class T>
std::string CheckRead(const TXClass& filer, const std::string& bytes) {
  TXOwn<TMemoryStream> source = StreamOf(bytes);
  TXOwn<T> script = New<T>();
  ClearError();
  if (!Load(filer, source.get(), script.get())) {
    // An error code of 0 after a failed load would mean the loader gave up without saying why.
    if (GetErrorCode() == 0) return std::string("a failed ") + std::string(filer.Name()) + " read left no error";
    return {};
  }
  return CheckRoundTrip(filer, script.get());
}

}  // namespace

std::string FuzzInstallFilerInput(const uint8_t* data, size_t size) {
  // The static initializer runs RegisterInstallClasses exactly once, on the first call, before any
  // stream is read.
  static const bool registered = (RegisterInstallClasses(), true);
  (void)registered;
  if (size == 0) return {};
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Both reads below use these same bytes, repaired or not.
  if (data[0] & 1) RepairContainerChecksums(bytes);
  if (std::string broken = CheckRead<TXInstall>(TXInstallFiler::StaticClass(), bytes);
      !broken.empty())
    return broken;
  return CheckRead<TXUndo>(TXUninstallFiler::StaticClass(), bytes);
}
