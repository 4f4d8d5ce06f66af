// Ownership of the crypto library's objects, so that every path frees what it made.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

// Binds each crypto library type listed here to its own free function at compile time, so an Owned
// pointer frees its object on each return path. The general template has no body, so owning a type
// without a CRYPT_DELETER line fails to compile.
template <typename T>
struct CryptDeleter;

#define CRYPT_DELETER(Type, Free)                   \
  template <>                                       \
  struct CryptDeleter<Type> {                       \
    void operator()(Type* Object) { Free(Object); } \
  }

CRYPT_DELETER(BIO, BIO_free);
CRYPT_DELETER(EVP_PKEY, EVP_PKEY_free);
CRYPT_DELETER(PKCS7, PKCS7_free);
CRYPT_DELETER(RSA, RSA_free);
CRYPT_DELETER(X509, X509_free);
CRYPT_DELETER(X509_STORE, X509_STORE_free);

#undef CRYPT_DELETER

template <typename T>
using Owned = std::unique_ptr<T, CryptDeleter<T>>;
