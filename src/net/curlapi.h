//===- net/curlapi.h - libcurl and its OpenSSL, loaded at their first use -*- C++ -*-===//
//
// The transport's only way to libcurl and to OpenSSL. The program is not linked against them:
// libcurl's many dependencies (TLS stacks, directory and login clients) would be loaded on
// every start, also when the setup never goes online. The first call of CurlApi loads the
// libcurl the build was made against (by its soname, TERVIK_CURL_SONAME) and runs
// curl_global_init; later calls answer the same table. OpenSslApi does the same for the few
// OpenSSL functions that add an extra CA file to a connection's trust store (TERVIK_SSL_SONAME,
// the libssl libcurl itself runs on, so both share one library). The headers still give the
// types and constants.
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
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

// The OpenSSL functions the transport calls (from libssl and the libcrypto it depends on).
struct TOpenSslApi {
  decltype(&::SSL_CTX_get_cert_store) ctx_get_cert_store = nullptr;
  decltype(&::BIO_new_file) bio_new_file = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::X509_STORE_add_cert) store_add_cert = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
  std::unique_ptr<platform::TSharedLibrary> library;  // never unloaded
};

// The soname of the libssl the build linked against, e.g. "libssl.so.3".
const char* OpenSslLibraryName();
std::unique_ptr<TOpenSslApi> LoadOpenSslApi(const std::string& Name, std::string* Why);
// The process's table, loaded at the first call; null (with the reason) when it cannot be had.
const TOpenSslApi* OpenSslApi(std::string* Why = nullptr);
