/*
 * Builds a throwaway P-256 certificate authority and issues server certificates signed by it. One
 * helper makes both kinds: with no issuer the certificate is self-signed, otherwise the issuer's
 * name and key are used. The constructor creates the root and writes it as PEM; each later
 * server_context call signs a fresh key pair with it and keeps the resulting context for the
 * destructor to free.
 */
#include "http-server/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace qv::fakes {
namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, const std::string& sans,
               long serial) {
  X509* c = X509_new();
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str())) {
      X509_add_ext(c, ext, -1);
      X509_EXTENSION_free(ext);
    }
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_subject_alt_name, sans);
    // Copied from the issuer's subject key identifier, so the CA branch has to have added one.
    add(NID_authority_key_identifier, "keyid:always");
  }
  X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir) {
  ca_key_ = new_key();
  if (!ca_key_) return;
  ca_cert_ = new_cert(ca_key_, "Quorvik Test CA", nullptr, nullptr, true, "", 1);
  ca_file_ = dir / "ca.pem";
  if (FILE* f = std::fopen(ca_file_.c_str(), "w")) {
    PEM_write_X509(f, ca_cert_);
    std::fclose(f);
  }
}

TestCa::~TestCa() {
  for (SSL_CTX* c : contexts_) SSL_CTX_free(c);
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
}

SSL_CTX* TestCa::server_context(const std::vector<std::string>& sans) {
  std::string list;
  for (const auto& s : sans) list += (list.empty() ? "" : ",") + s;
  EVP_PKEY* key = new_key();
  // The root has serial 1, so the first server certificate gets 2 and the next 3, unique under
  // this issuer.
  X509* cert = new_cert(key, "test server", ca_cert_, ca_key_, false, list, static_cast<long>(contexts_.size()) + 2);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references, so these calls drop only the local ones.
  X509_free(cert);
  EVP_PKEY_free(key);
  contexts_.push_back(ctx);
  return ctx;
}

}  // namespace qv::fakes
