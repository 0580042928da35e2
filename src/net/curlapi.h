//===- net/curlapi.h - libcurl, loaded at its first use -*- C++ -*-===//
//
// The transport's only way to libcurl. The program is not linked against it: its many
// dependencies (TLS stacks, directory and login clients) would be loaded on every start, also
// when the setup never goes online. The first call of CurlApi loads the libcurl the build was
// made against (by its soname, TERVIK_CURL_SONAME) and runs curl_global_init; later calls
// answer the same table. curl's header still gives the types and constants.
//
//   std::string why;
//   const TCurlApi* curl = CurlApi(&why);   // null when libcurl cannot be loaded; why says so
//   CURL* handle = curl->easy_init();
//
// LoadCurlApi loads one library into a new table without the global set-up; CurlApi uses it
// once, and tests use it to see how a missing or foreign library fails.
// Threads: any thread; the first load is done once (std::call_once). Failure: null with a
// message naming the library and the loader's reason, or the first function it lacks.
//===----------------------------------------------------------------------===//
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/library.h"

struct TCurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  std::unique_ptr<platform::TSharedLibrary> library;  // never unloaded
};

// The soname the build linked against, e.g. "libcurl.so.4".
const char* CurlLibraryName();

// A table over the library Name; null with the reason in *Why when it cannot be loaded or
// lacks one of the functions.
std::unique_ptr<TCurlApi> LoadCurlApi(const std::string& Name, std::string* Why);

// The process's table, loaded and globally initialised at the first call; null (and the same
// reason on every call) when libcurl cannot be had.
const TCurlApi* CurlApi(std::string* Why = nullptr);
