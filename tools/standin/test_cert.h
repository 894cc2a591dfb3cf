// Certificates for the stand-in server, made in memory for each server instance.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace standin {

struct evp_pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct x509_free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, evp_pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;

/// A throwaway certificate authority and a server certificate it signed.
struct test_certificates {
  pkey_ptr ca_key;
  x509_ptr ca_cert;
  pkey_ptr server_key;
  x509_ptr server_cert;
  /// ca_cert in PEM form.
  std::string ca_pem;
};

/// Makes fresh EC P-256 keys, a self-signed CA (CA:TRUE, keyCertSign) and a server
/// certificate signed by it for IP 127.0.0.1 and DNS localhost (serverAuth), both
/// valid from an hour ago for two days. Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] test_certificates make_test_certificates();

/// `cert` in PEM form.
[[nodiscard]] std::string to_pem(X509* cert);

}  // namespace standin
