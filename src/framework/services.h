//===- framework/services.h - The process-wide service registry -*- C++ -*-===//
//
// Services are counted objects that the program registers once (at start-up) under the id of
// the interface they serve, a text such as "{541D22B2-C37E-4976-BCC4-70764FDB1801}"; users find
// them later by that id:
//
//   RegisterService(IXHTTPParamsService::kIID, MakeRef<TXHTTPParamsService>());
//   TXRef<IXHTTPParamsService> params = FindServiceOf<IXHTTPParamsService>();
//
// An interface that is looked up this way carries its id as `static constexpr const char kIID[]`.
// Ids are compared exactly (by their text).
//
// Ownership: the registry holds one reference to each registered service until it is
// unregistered, replaced or the process ends. Threads: every call may come from any thread (one
// mutex guards the table); a service that is used from several threads should count atomically
// (mode 2) and guard its own state. Failure: nothing throws but std::bad_alloc; a lookup of an
// id nobody registered answers an empty reference.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

#include "framework/objects.h"

// Registers Service under Id, replacing (and releasing) a service registered there before.
// An empty Service unregisters. Answers false when Id is empty (nothing changes).
bool RegisterService(std::string_view Id, TXRef<IInterface> Service);
// Removes the service registered under Id; answers whether there was one.
bool UnregisterService(std::string_view Id);
// The service registered under Id, or an empty reference.
TXRef<IInterface> FindService(std::string_view Id);

// The service registered under I::kIID as an I, or an empty reference when there is none or
// the object registered there does not implement I.
template <class I>
TXRef<I> FindServiceOf() {
  TXRef<IInterface> found = FindService(I::kIID);
  return QueryRef<I>(found.Get());
}
