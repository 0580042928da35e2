#include "net/curlapi.h"

#include <mutex>
#include <type_traits>

#include "platform/library.h"

#ifndef TERVIK_CURL_SONAME
#error "TERVIK_CURL_SONAME names the libcurl to load (set by the build)"
#endif

const char* CurlLibraryName() {
  return TERVIK_CURL_SONAME;
}

std::unique_ptr<TCurlApi> LoadCurlApi(const std::string& Name, std::string* Why) {
  std::string reason;
  std::unique_ptr<platform::TSharedLibrary> library = platform::TSharedLibrary::Open(Name, &reason);
  if (!library) {
    if (Why) *Why = "the HTTP client library " + Name + " cannot be loaded: " + reason;
    return nullptr;
  }
  auto api = std::make_unique<TCurlApi>();
  bool complete = true;
  auto bind = [&](auto& slot, const char* symbol) {
    if (!complete) return;
    void* address = library->Symbol(symbol);
    if (!address) {
      complete = false;
      if (Why) *Why = "the HTTP client library " + Name + " has no function " + symbol;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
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
  if (!complete) return nullptr;
  api->library = std::move(library);
  return api;
}

const TCurlApi* CurlApi(std::string* Why) {
  static std::once_flag once;
  static std::unique_ptr<TCurlApi> api;
  static std::string failure;
  std::call_once(once, [] {
    api = LoadCurlApi(CurlLibraryName(), &failure);
    if (api && api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = std::string("the HTTP client library ") + CurlLibraryName() +
                " could not be initialised";
      api.reset();
    }
  });
  if (!api && Why) *Why = failure;
  return api.get();
}
