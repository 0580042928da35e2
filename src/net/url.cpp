/*
 * Reads the parts of an absolute address through the dynamically loaded libcurl URL handle, and
 * builds the addresses of sibling files with two plain string helpers that need no library.
 */
#include "net/url.h"

#include <cctype>
#include <memory>

#include "framework/strutil.h"
#include "net/curlapi.h"

std::optional<TXUrl> ParseUrl(const std::string& Url) {
  const TCurlApi* curl = CurlApi();
  if (!curl) return std::nullopt;
  // The handle is freed by url_cleanup on every return; CURLU_NON_SUPPORT_SCHEME lets schemes
  // libcurl cannot transfer parse too.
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
  part(CURLUPART_PORT, url.Port);
  if (!part(CURLUPART_PATH, url.Path) || url.Path.empty()) url.Path = "/";
  return url;
}

std::string AddressFolder(const std::string& Url) {
  const std::string url = Url.substr(0, Url.find_first_of("?#"));
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

std::string PercentEncoded(const std::string& Text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Text) {
    // Example: a space becomes "%20" and "/" becomes "%2F", so a name stays one path segment.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
