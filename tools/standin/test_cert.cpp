/*
 * Builds a two-level certificate chain in memory with OpenSSL and hands it back with its keys.
 * Each certificate goes through the same steps: generate a key, fill in version, serial, validity,
 * key and subject, then set the issuer, add extensions and sign. The CA must be complete first,
 * because the server certificate takes its issuer name and authority key identifier from it and is
 * signed with its key. Any OpenSSL failure ends in an exception, and the smart pointers release
 * what was built so far.
 */
#include "test_cert.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace standin {
namespace {

constexpr long one_hour = 60L * 60L;
constexpr long two_days = 2L * 24L * one_hour;

// Reports the oldest error in the thread's OpenSSL queue and removes it; the preset text stays
// when the queue is empty.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "no OpenSSL error queued";
  unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  throw std::runtime_error("test certificate: " + what + ": " + text);
}

pkey_ptr make_key() {
  pkey_ptr key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void add_name_entry(X509_NAME* name, const char* field, const char* value) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value);
  // The first -1 makes OpenSSL measure the value with strlen; the second appends the entry, so O
  // stays ahead of CN.
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, bytes, -1, -1, 0) != 1) {
    fail(std::string("name entry ") + field);
  }
}

// `issuer` may be `cert` itself for a self-signed certificate; the subject key
// identifier must be added before an authority key identifier that refers to it.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies what symbolic values refer to: "hash" is computed from the subject's
  // public key, and "keyid" is copied from the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail(std::string("extension ") + value);
  int added = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding worked,
  // before fail() can throw.
  X509_EXTENSION_free(ext);
  if (added != 1) fail(std::string("adding extension ") + value);
}

x509_ptr make_unsigned_cert(EVP_PKEY* key, const char* common_name) {
  x509_ptr cert(X509_new());
  if (!cert) fail("X509_new");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) fail("version");

  // The top bit of the 63 is forced to one, so the serial is never zero, stays positive and fits
  // eight bytes.
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    fail("serial number");
  }
  // Both offsets count from now: -1 hour and 48 - 1 = 47 hours, a span of 48 hours. The early
  // start tolerates a client clock that runs slightly behind.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -one_hour) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), two_days - one_hour) == nullptr) {
    fail("validity");
  }
  if (X509_set_pubkey(cert.get(), key) != 1) fail("public key");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  add_name_entry(subject, "O", "album-dl stand-in");
  add_name_entry(subject, "CN", common_name);
  return cert;
}

// Must come last for a certificate, since the signature covers its names and extensions. X509_sign
// returns the signature's size, hence the test for <= 0.
void sign(X509* cert, EVP_PKEY* issuer_key) {
  if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) fail("signing");
}

}  // namespace

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The data pointer belongs to the BIO, so the text is copied out before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(size));
}

test_certificates make_test_certificates() {
  test_certificates certs;

  certs.ca_key = make_key();
  certs.ca_cert = make_unsigned_cert(certs.ca_key.get(), "album-dl stand-in test CA");
  X509* ca = certs.ca_cert.get();
  if (X509_set_issuer_name(ca, X509_get_subject_name(ca)) != 1) fail("CA issuer");
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  sign(ca, certs.ca_key.get());

  certs.server_key = make_key();
  certs.server_cert = make_unsigned_cert(certs.server_key.get(), "localhost");
  X509* leaf = certs.server_cert.get();
  if (X509_set_issuer_name(leaf, X509_get_subject_name(ca)) != 1) fail("server issuer");
  add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf, ca, NID_key_usage, "critical,digitalSignature");
  add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
  // The address as a server on a LAN address names it: an IP entry, never a DNS one.
  add_extension(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(leaf, ca, NID_subject_key_identifier, "hash");
  add_extension(leaf, ca, NID_authority_key_identifier, "keyid:always");
  sign(leaf, certs.ca_key.get());

  certs.ca_pem = to_pem(ca);
  return certs;
}

}  // namespace standin
