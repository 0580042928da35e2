/*
 * Makes a throwaway P-256 CA and a server certificate signed by it, and writes the CA certificate,
 * the server certificate and the server's private key as PEM files into a folder. NewCertificate
 * fills the fields both certificates share, AddExtension adds each extension from its text form
 * with the issuer set in the context, and WritePem writes one object per file. The CA key lives
 * only in memory and is freed when MakeCertificates returns.
 */
#include "certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>

namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so each object is released on every
// early return.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;

// Only the oldest queued error is reported; the rest of the queue is cleared so that a later
// message does not pick up a stale entry.
std::string OpenSslError(const std::string& what) {
  std::string text = what;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

bool IsIpAddress(const std::string& name) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  // A failed parse is expected for DNS names, so its error is cleared here instead of surfacing in
  // a later OpenSslError.
  ERR_clear_error();
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer and subject in the context are what "hash" and "keyid:always" read their key ids
  // from; for the CA both are the CA itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for Key named CommonName, without extensions or signature yet.
TCert NewCertificate(EVP_PKEY* key, const std::string& commonName) {
  TCert cert(X509_new());
  if (!cert) return nullptr;
  BIGNUM* serial = BN_new();
  // 120 random bits form a positive serial; with BN_RAND_TOP_ANY the top bit may be zero.
  bool ok = serial && BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  // Version value 2 means X.509 v3, which extensions need; validity runs from one hour back to 30
  // days (2592000 s) ahead.
  ok = ok && X509_set_version(cert.get(), 2) == 1 &&  // version 3
       X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr &&
       X509_set_pubkey(cert.get(), key) == 1 &&
       X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                  -1, 0) == 1;
  // On any failure the unique_ptr frees the half-built certificate.
  return ok ? std::move(cert) : nullptr;
}

bool WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  if (key) {
    // The key file is private from its creation on: made empty with mode 0600, then filled.
    std::error_code ec;
    // Remove, recreate empty, then restrict to owner read and write: an older file's permissions
    // are not kept, and if the mode cannot be set nothing is written.
    std::filesystem::remove(path, ec);
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec) return false;
  }
  TBio bio(BIO_new_file(path.c_str(), "w"));
  if (!bio) return false;
  // Each call writes one object: the certificate when given, otherwise the key, unencrypted.
  if (cert) return PEM_write_bio_X509(bio.get(), cert) == 1;
  return PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

bool MakeCertificates(const std::filesystem::path& Folder, const std::vector<std::string>& Names,
                      TServerCertificates* Files, std::string* Error) {
  // The first name becomes the common name, so at least one is needed.
  if (Names.empty()) {
    *Error = "no name for the server certificate";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(Folder, ec);
  if (ec) {
    *Error = "cannot create " + Folder.string() + ": " + ec.message();
    return false;
  }
  // The paths are set before anything is written, so after a failure they still name files that
  // may partly exist.
  Files->CA = Folder / "ca.pem";
  Files->Certificate = Folder / "server.pem";
  Files->Key = Folder / "server.key";

  TKey caKey(EVP_EC_gen("P-256"));
  TKey serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    *Error = OpenSslError("cannot generate a key");
    return false;
  }

  TCert ca = NewCertificate(caKey.get(), "Tervik Setup Test CA");
  // Self-signed: the issuer is its own subject, and the subject key identifier is added before the
  // authority key identifier that takes its key id from the issuer.
  bool ok = ca && X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1 &&
            AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
            AddExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
            X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0;
  if (!ok) {
    *Error = OpenSslError("cannot make the CA certificate");
    return false;
  }

  std::string altNames;
  for (const std::string& name : Names) {
    if (!altNames.empty()) altNames += ',';
    altNames += (IsIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  TCert server = NewCertificate(serverKey.get(), Names.front());
  // The issuer name and the extension context come from the CA, and the signature uses the CA's
  // key.
  ok = server && X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1 &&
       AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
       AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
       AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
       AddExtension(server.get(), ca.get(), NID_subject_alt_name, altNames) &&
       AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") &&
       AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
       X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0;
  if (!ok) {
    *Error = OpenSslError("cannot make the server certificate");
    return false;
  }

  // Files are written CA first, then certificate, then key; the first failure stops the rest.
  if (!WritePem(Files->CA, ca.get(), nullptr) ||
      !WritePem(Files->Certificate, server.get(), nullptr) ||
      !WritePem(Files->Key, nullptr, serverKey.get())) {
    *Error = OpenSslError("cannot write the certificates to " + Folder.string());
    return false;
  }
  return true;
}
