/*
 * Implements the request-parameter writers and the service that makes them. The standard groups in
 * TXCustomHTTPParamsWriter are built only from the virtual Add, so the POST writers, which write
 * lines into a TStrings, and the GET writer, which builds an &-joined query, all share them. Each
 * service method wraps a new writer in an interface TXRef. RegisterHTTPParamsService puts one
 * service into the registry. Language values come from APLocale() when it exists; otherwise they
 * come from the user's language id, read at call time and formatted as hex.
 */
#include "net/params.h"

#include <cstdio>

#include "framework/services.h"
#include "locale/aplocale.h"
#include "locale/lgtable.h"
#include "platform/display.h"
#include "platform/fileversion.h"

X_CLASS_IMPL(TXCustomHTTPParamsWriter);
X_CLASS_IMPL(TXPostParamsStringsWriter);
X_CLASS_IMPL(TXPostParamsWriter);
X_CLASS_IMPL(TXGetParamsWriter);
X_CLASS_IMPL(TXHTTPParamsService);

namespace {

// Lowercase hex padded with zeros to at least four digits, so 0x409 gives "0409". A value above
// 0xFFFF prints more digits, and the 16-byte buffer holds all eight.
std::string Hex4(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// Sides that are not positive answer 0, which also keeps the modulo and the division away from
// zero. For 1920x1080: 1920 % 1080 = 840, and 8400 / 1080 = 7. The 64-bit product keeps the
// times-ten step from overflowing int32.
int32_t AspectDigit(int32_t Width, int32_t Height) {
  if (Height <= 0 || Width <= 0) return 0;
  // The fraction's first digit in integers: ((W mod H) * 10) div H.
  return static_cast<int32_t>((static_cast<int64_t>(Width % Height) * 10) / Height);
}

// ---------------------------------------------------------------------------------------------
// The standard groups.

TXRef<IXHTTPParamsWriter> TXCustomHTTPParamsWriter::AddLanguage() {
  TXLg* lg = Lg();
  Add("lg", lg->GetLgCode());
  Add("lgiso", lg->GetWord(kWordLgIso));
  if (TXAPLocale* locale = APLocale()) {
    Add("loc", locale->UserLgCode());
    Add("locp", locale->UserPrimaryLgCode());
    Add("lociso", locale->UserIsoLanguageCountry());
  } else {
    // Without a locale object the id is read now. locp keeps only the low byte, so 0x0409 gives
    // "0009".
    const uint16_t id = ReadUserLgID();
    Add("loc", Hex4(id));
    Add("locp", Hex4(id & 0xFFu));
    Add("lociso", TXAPLocale::IsoLanguageCountry(id));
  }
  return Itself();
}

TXRef<IXHTTPParamsWriter> TXCustomHTTPParamsWriter::AddScreen() {
  const platform::TDisplayInfo display = platform::PrimaryDisplay();
  // A display with no size adds neither scr nor scrr, and the writer is answered unchanged.
  if (display.Width <= 0 || display.Height <= 0) return Itself();
  Add("scr", std::to_string(display.Width) + "x" + std::to_string(display.Height));
  Add("scrr", std::to_string(AspectDigit(display.Width, display.Height)));
  return Itself();
}

TXRef<IXHTTPParamsWriter> TXCustomHTTPParamsWriter::AddVersion() {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  if (!platform::ProgramFileVersion(&major, &minor, &release, &build))
    major = minor = release = build = 0;
  return Add("version", std::to_string(major) + "." + std::to_string(minor) + "." +
                            std::to_string(release) + "." + std::to_string(build));
}

TXRef<IXHTTPParamsWriter> TXCustomHTTPParamsWriter::AddEnvironment() {
  // The language group's result is dropped because it is this same writer.
  AddLanguage();
  return AddScreen();
}

TXRef<IXHTTPParamsWriter> TXCustomHTTPParamsWriter::AddApplication(const std::string& App,
                                                                   const std::string& Release,
                                                                   const std::string& Cgi) {
  Add("app", App);
  Add("release", Release);
  Add("cgi", Cgi);
  return AddLanguage();
}

// ---------------------------------------------------------------------------------------------
// Writers.

TXRef<IXHTTPParamsWriter> TXPostParamsStringsWriter::Add(const std::string& Name,
                                                         const std::string& Value) {
  // Without a list, each pair is dropped without notice, and GetText then answers an empty string.
  if (Lines) Lines->Add(Name + "=" + Value);
  return Itself();
}

std::string TXPostParamsStringsWriter::GetText() {
  return Lines ? Lines->Text() : std::string();
}

// The owned list is made here, after the base Init, and not in the constructor. Lines points into
// ownLines_, so it stays valid only while this writer lives.
void TXPostParamsWriter::Init() {
  inherited::Init();
  ownLines_ = New<TStringList>();
  if (hasFirstLine_) ownLines_->Add(firstLine_);
  Lines = ownLines_.get();
}

TXRef<IXHTTPParamsWriter> TXGetParamsWriter::Add(const std::string& Name,
                                                 const std::string& Value) {
  // The separator goes before every pair except into an empty query. So GetWriter("a=1") followed
  // by Add("b", "2") gives "a=1&b=2".
  if (!Query.empty()) Query += "&";
  Query += Name + "=" + Value;
  return Itself();
}

// ---------------------------------------------------------------------------------------------
// The service.

namespace {
template <class T, class... A>
TXRef<IXHTTPParamsWriter> NewWriter(A&&... args) {
  // The new object is rewrapped as an IXHTTPParamsWriter reference through its raw pointer, so the
  // caller holds it only through the interface.
  return TXRef<IXHTTPParamsWriter>(MakeRef<T>(std::forward<A>(args)...).Get());
}
}  // namespace

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::ClearPostWriter(TStrings* List) {
  // A null List is accepted: nothing is cleared, and the writer's Add then drops every pair.
  if (List) List->ClearLines();
  return NewWriter<TXPostParamsStringsWriter>(List);
}

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::PostWriter(TStrings* List) {
  return NewWriter<TXPostParamsStringsWriter>(List);
}

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::OwnPostWriter(const std::string& FirstLine) {
  return NewWriter<TXPostParamsWriter>(FirstLine);
}

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::OwnPostWriter() {
  return NewWriter<TXPostParamsWriter>();
}

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::GetWriter() {
  return NewWriter<TXGetParamsWriter>();
}

TXRef<IXHTTPParamsWriter> TXHTTPParamsService::GetWriter(const std::string& Query) {
  return NewWriter<TXGetParamsWriter>(Query);
}

TXRef<IXHTTPParamsService> RegisterHTTPParamsService() {
  TXRef<IXHTTPParamsService> service(MakeRef<TXHTTPParamsService>().Get());
  // The service is registered under the interface's id, and the same reference is then answered to
  // the caller.
  RegisterService(IXHTTPParamsService::kIID, TXRef<IInterface>(service.Get()));
  return service;
}
