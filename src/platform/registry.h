//===- platform/registry.h - The registry: hives of keys and typed values -*- C++ -*-===//
//
// A registry of the Windows shape kept in SQLite databases, one database file per hive:
//
//   HKEY_CURRENT_USER    $XDG_DATA_HOME/tervik/registry/user.db
//   HKEY_LOCAL_MACHINE   /var/lib/tervik/registry/machine.db when that folder exists and this
//                        process may write in it (the folder is never created), else
//                        $XDG_DATA_HOME/tervik/registry/machine.db
//   HKEY_CLASSES_ROOT    the merged view of "Software\Classes" of both: reads see the user's
//                        keys and values first, then the machine's; writes, key creation and
//                        deletion go to the user's "Software\Classes"
//   HKEY_USERS           not supported (every call answers false, ENOTSUP)
//
// Keys form a tree below each root; a key path is "\"-separated and relative to the root
// (one leading and one trailing "\" are ignored; "" is the root itself; an empty component as
// in "a\\b" is refused). Key and value names compare without regard to ASCII letter case
// (other characters must be equal); they may hold spaces and any other bytes. The value name ""
// is the key's default value. Data is stored as the Windows registry stores it: REG_SZ and
// REG_EXPAND_SZ as the UTF-8 bytes, REG_MULTI_SZ as each string followed by a NUL and one more
// NUL at the end, REG_DWORD and REG_QWORD as 4 and 8 little-endian bytes, REG_BINARY as given.
// Subkeys are listed sorted case-insensitively, values in the order they were first written.
//
// A TRegistry object has one open key at a time (OpenKey replaces it, CloseKey drops it);
// without an open key the value calls work on the root of RootKey. Every write (a value, a
// deletion, a key with its missing parents) is one transaction of its own, durable when the
// call returns (WAL journal, synchronous NORMAL: safe against crashes of the process; the last
// writes may be lost on power failure). Several processes and threads may write the same hive
// at once: writers wait for each other up to 5 seconds, then the call fails with EBUSY. A key
// deleted by someone else while open here makes later writes through it fail with ENOENT.
// A read-only TRegistry (RegAccess::Read) refuses every write and key creation with EACCES.
// Reading never creates a database file; the first write creates the file and its folder.
//
// Threads: one object is used by one thread at a time; distinct objects may be used from any
// threads. Database connections are shared per hive within the process (each guarded by its
// own lock) and kept open until the process ends.
// Ownership: the object owns its open-key state; the shared connections are reference-counted.
// Failure: every call answers false (and LastError() an errno-like code: ENOENT missing key or
// value, EINVAL bad path, name, data or data type, EACCES read-only, ENOTSUP unsupported root,
// EBUSY time-out waiting for another writer, EIO a damaged or unusable database, ENOSPC a full
// disk); nothing throws except std::bad_alloc.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u, HKEY_CURRENT_USER = 0x80000001u,
                      HKEY_LOCAL_MACHINE = 0x80000002u, HKEY_USERS = 0x80000003u;

enum RegDataType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11
};

enum class RegAccess { Full, Read };

class TRegistry {  // one open key at a time, like the platform class it stands in for
 public:
  explicit TRegistry(RegAccess Access = RegAccess::Full);
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey = HKEY_CURRENT_USER;

  // Opens Key under RootKey, creating it (and its missing parents) when CanCreate is set and the
  // object has full access. On failure the key open before stays open.
  bool OpenKey(const std::string& Key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string& Key);  // opens without creating, also with full access
  void CloseKey();
  bool CreateKey(const std::string& Key);  // creates Key and its parents; true when it exists
  bool DeleteKey(const std::string& Key);  // the key with all subkeys and values
  bool KeyExists(const std::string& Key);
  bool HasCurrentKey() const;
  std::string CurrentPath() const;  // the open key's path as given ("" for none or the root)
  bool GetKeyNames(std::vector<std::string>* Names);  // subkeys of the open key, sorted
  bool GetValueNames(std::vector<std::string>* Names);
  bool ValueExists(const std::string& Name);  // "" is the default value
  bool GetDataType(const std::string& Name, RegDataType* Type);
  bool ReadString(const std::string& Name, std::string* Value);      // REG_SZ or REG_EXPAND_SZ only
  bool ReadInteger(const std::string& Name, int32_t* Value);         // REG_DWORD only
  bool ReadInt64(const std::string& Name, int64_t* Value);           // REG_QWORD only
  bool ReadBinaryData(const std::string& Name, std::string* Bytes);  // REG_BINARY only
  bool ReadFloat(const std::string& Name, double* Value);  // REG_BINARY of 8 bytes (IEEE double)
  bool ReadMultiString(const std::string& Name, std::vector<std::string>* Value);
  bool ReadRaw(const std::string& Name, RegDataType* Type, std::string* Bytes);
  bool WriteString(const std::string& Name, const std::string& Value);
  bool WriteExpandString(const std::string& Name, const std::string& Value);
  bool WriteInteger(const std::string& Name, int32_t Value);
  bool WriteInt64(const std::string& Name, int64_t Value);
  bool WriteBinaryData(const std::string& Name, std::string_view Bytes);
  bool WriteFloat(const std::string& Name, double Value);  // 8-byte REG_BINARY
  // Each string must be non-empty and free of NUL characters (EINVAL otherwise).
  bool WriteMultiString(const std::string& Name, const std::vector<std::string>& Value);
  bool WriteRaw(const std::string& Name, RegDataType Type, std::string_view Bytes);
  bool DeleteValue(const std::string& Name);
  int LastError() const;  // 0 or an errno-like code of the last failure

 private:
  struct TState;
  bool Fail(int Code);
  bool ReadTyped(const std::string& Name, RegDataType Want, RegDataType Also, std::string* Bytes);
  bool WriteValue(const std::string& Name, RegDataType Type, std::string_view Bytes);

  RegAccess Access_;
  int LastError_ = 0;
  std::unique_ptr<TState> State_;
};

// The database file behind a root ("" for a root without one); HKEY_CLASSES_ROOT answers the
// user's file, where its writes go.
std::string RegistryHivePath(HKEY Root);

}  // namespace platform
