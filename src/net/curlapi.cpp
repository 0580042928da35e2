/*
 * Loads the HTTP client library and the TLS library at run time, under the names the build sets.
 * TBinder binds each needed function into a TCurlApi or TOpenSslApi table. LoadCurlApi and
 * LoadOpenSslApi build a fresh table on each call. When the library cannot be opened or lacks a
 * function, they return nullptr and put the reason in Why. CurlApi and OpenSslApi load only once
 * per process and keep either the table or the failure message, handing that same answer to every
 * later call. CurlApi also runs the library's global initialisation once, before any caller gets
 * the table.
 */
#include "net/curlapi.h"

#include <mutex>
#include <type_traits>

#include "platform/library.h"

#if !defined(TERVIK_CURL_SONAME) || !defined(TERVIK_SSL_SONAME)
#error "TERVIK_CURL_SONAME and TERVIK_SSL_SONAME name the libraries to load (set by the build)"
#endif

const char* CurlLibraryName() {
  return TERVIK_CURL_SONAME;
}

namespace {

// Binds the named functions of a library into Table's slots; the first one missing stops it.
class TBinder {
 public:
  // A library that cannot be opened leaves library_ null, so every bind afterwards does nothing
  // and Take returns null.
  TBinder(const char* Role, const std::string& Name, std::string* Why)
      : role_(Role), name_(Name), why_(Why) {
    std::string reason;
    library_ = platform::TSharedLibrary::Open(Name, &reason);
    if (!library_) Fail("cannot be loaded: " + reason);
  }
  template <typename TFunction>
  void operator()(TFunction& Slot, const char* Symbol) {
    if (!library_) return;
    void* address = library_->Symbol(Symbol);
    if (!address) {
      Fail(std::string("has no function ") + Symbol);
      // Dropping the library stops the remaining binds, so Why names only the first missing
      // function.
      library_.reset();
      return;
    }
    // The slot's own function-pointer type decides the cast, so each slot must be declared with
    // the exact signature of the symbol it names.
    Slot = reinterpret_cast<TFunction>(address);
  }
  // The library when every function was found.
  std::unique_ptr<platform::TSharedLibrary> Take() { return std::move(library_); }

 private:
  void Fail(const std::string& What) {
    // Example: "the TLS library NAME has no function BIO_free". With a null Why the reason is
    // dropped.
    if (why_) *why_ = role_ + " " + name_ + " " + What;
  }
  std::string role_;
  std::string name_;
  std::string* why_;
  std::unique_ptr<platform::TSharedLibrary> library_;
};

}  // namespace

std::unique_ptr<TCurlApi> LoadCurlApi(const std::string& Name, std::string* Why) {
  auto api = std::make_unique<TCurlApi>();
  TBinder bind("the HTTP client library", Name, Why);
  bind(api->global_init, "curl_global_init");
  bind(api->easy_init, "curl_easy_init");
  bind(api->easy_cleanup, "curl_easy_cleanup");
  bind(api->easy_reset, "curl_easy_reset");
  bind(api->easy_setopt, "curl_easy_setopt");
  bind(api->easy_getinfo, "curl_easy_getinfo");
  bind(api->easy_perform, "curl_easy_perform");
  bind(api->easy_strerror, "curl_easy_strerror");
  bind(api->free, "curl_free");
  bind(api->slist_append, "curl_slist_append");
  bind(api->slist_free_all, "curl_slist_free_all");
  bind(api->url, "curl_url");
  bind(api->url_set, "curl_url_set");
  bind(api->url_get, "curl_url_get");
  bind(api->url_cleanup, "curl_url_cleanup");
  api->library = bind.Take();
  // Any failed bind leaves library null, so a partly bound table is discarded rather than
  // returned.
  if (!api->library) return nullptr;
  return api;
}

const char* OpenSslLibraryName() {
  return TERVIK_SSL_SONAME;
}

std::unique_ptr<TOpenSslApi> LoadOpenSslApi(const std::string& Name, std::string* Why) {
  auto api = std::make_unique<TOpenSslApi>();
  TBinder bind("the TLS library", Name, Why);
  bind(api->ctx_get_cert_store, "SSL_CTX_get_cert_store");
  bind(api->bio_new_file, "BIO_new_file");
  bind(api->bio_free, "BIO_free");
  bind(api->pem_read_bio_x509, "PEM_read_bio_X509");
  bind(api->store_add_cert, "X509_STORE_add_cert");
  bind(api->x509_free, "X509_free");
  bind(api->err_clear_error, "ERR_clear_error");
  api->library = bind.Take();
  if (!api->library) return nullptr;
  return api;
}

// The tables below are never freed: a transfer may still run on another thread while the
// process ends and its statics go.
const TOpenSslApi* OpenSslApi(std::string* Why) {
  static std::once_flag once;
  static const TOpenSslApi* api = nullptr;
  static std::string failure;
  // A failed load is kept as well: later calls do not try again and get the same reason.
  std::call_once(once, [] { api = LoadOpenSslApi(OpenSslLibraryName(), &failure).release(); });
  if (!api && Why) *Why = failure;
  return api;
}

const TCurlApi* CurlApi(std::string* Why) {
  static std::once_flag once;
  static const TCurlApi* api = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::unique_ptr<TCurlApi> loaded = LoadCurlApi(CurlLibraryName(), &failure);
    // The initialisation runs inside call_once, so it happens at most once per process and before
    // any caller sees the table.
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = std::string("the HTTP client library ") + CurlLibraryName() +
                " could not be initialised";
      // Resetting discards the table and the library object, so api stays null and this message
      // replaces any reason from loading.
      loaded.reset();
    }
    api = loaded.release();
  });
  // Why is written only on failure; on success it keeps whatever the caller put there.
  if (!api && Why) *Why = failure;
  return api;
}
