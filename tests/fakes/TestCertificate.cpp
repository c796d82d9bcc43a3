/*
 * Generates a P-256 key and a certificate signed with that same key, writes both as PEM files and
 * keeps the pin of the public key. Everything happens in the constructor, in a fixed order: the
 * fields and extensions are filled in before signing, and the files are written after it. The
 * OpenSSL objects are held by unique_ptr, so they are freed also when check throws halfway.
 */
#include "tests/fakes/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace fakes {
namespace {

// Turns an OpenSSL free function into a stateless deleter type, so the smart pointers stay as
// small as raw ones.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
void freeBio(BIO* bio) {
  BIO_free_all(bio);
}
using Bio = std::unique_ptr<BIO, Freer<BIO, freeBio>>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Issuer and subject are the same certificate here because it is self-signed.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // X509_add_ext stores a copy, so extension still owns and frees its own object. The position -1
  // appends.
  check(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

std::string pinOf(EVP_PKEY* key) {
  // The call with a null pointer only measures the encoding.
  const int length = i2d_PUBKEY(key, nullptr);
  check(length > 0, "public key");
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  // i2d_PUBKEY advances the pointer it is given, so it gets this copy and der keeps the start of
  // the buffer.
  unsigned char* out = der.data();
  i2d_PUBKEY(key, &out);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  check(EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr) == 1,
        "digest");
  // Base64 makes 4 characters of each 3 bytes begun, plus a terminating NUL. For the 32-byte
  // digest that is 4 * 11 + 1 = 45; EVP_EncodeBlock returns 44, and the resize below drops the
  // NUL.
  std::string text(4 * ((digestLength + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                                      static_cast<int>(digestLength));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

void writePem(const std::filesystem::path& path, auto&& write) {
  Bio bio(BIO_new_file(path.c_str(), "w"));
  check(bio != nullptr && write(bio.get()) == 1, "write");
}

}  // namespace

TestCertificate::TestCertificate(const std::filesystem::path& directory)
    : certificatePath_(directory / "test-ca.pem"), privateKeyPath_(directory / "test-key.pem") {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key");
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from one hour ago until one day ahead, both relative to now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key.get());
  // This pointer belongs to the certificate, so the entry is added in place and the name must not
  // be freed here.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // The signature covers all fields set above, so a later change would invalidate it. X509_sign
  // returns the signature's length, hence the test for more than zero.
  check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");
  writePem(certificatePath_, [&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  writePem(privateKeyPath_, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  publicKeyPin_ = pinOf(key.get());
}

}  // namespace fakes
