#include "net/url.h"

#include <memory>

#include "framework/strutil.h"
#include "net/curlapi.h"

std::optional<TXUrl> ParseUrl(const std::string& Url) {
  const TCurlApi* curl = CurlApi();
  if (!curl) return std::nullopt;
  std::unique_ptr<CURLU, decltype(curl->url_cleanup)> u(curl->url(), curl->url_cleanup);
  if (!u || curl->url_set(u.get(), CURLUPART_URL, Url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK)
    return std::nullopt;
  // One part, "" (and false) when the address has none.
  const auto part = [&](CURLUPart Part, std::string& Out) {
    char* text = nullptr;
    if (curl->url_get(u.get(), Part, &text, 0) != CURLUE_OK || !text) return false;
    Out = text;
    curl->free(text);
    return true;
  };
  TXUrl url;
  if (!part(CURLUPART_SCHEME, url.Scheme) || !part(CURLUPART_HOST, url.Host)) return std::nullopt;
  url.Scheme = LowerCase(url.Scheme);
  std::string password, options;
  url.HasUser = part(CURLUPART_USER, url.User);
  if (part(CURLUPART_PASSWORD, password)) {
    url.User += ":" + password;
    url.HasUser = true;
  }
  part(CURLUPART_PORT, url.Port);
  if (!part(CURLUPART_PATH, url.Path) || url.Path.empty()) url.Path = "/";
  url.HasQuery = part(CURLUPART_QUERY, url.Query);
  url.HasFragment = part(CURLUPART_FRAGMENT, url.Fragment);
  return url;
}
