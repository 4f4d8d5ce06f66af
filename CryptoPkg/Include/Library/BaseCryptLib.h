// PKCS#7, X.509 and digests over plain buffers: for the authenticated-variable checks, key
// enrolment's certificate and image hashes, and the iSCSI login's MD5.
//
// Every operation takes DER bytes and returns a BOOLEAN or a status, never an object of the crypto
// library behind it, and frees what it created before it returns: from the second call on no
// operation leaves an allocation behind (the first PKCS#7, parsing or key operation starts the
// library, which keeps the tables that it sets up). All memory comes from the pool of the image's
// phase. Every length handed in must be at most kCryptMaxLength; a larger one fails the operation.
// The crypto library's error queue is cleared after each operation and never read.
//
// The digests, the noise routines, X509TbsPartGet and X509SubjectCommonNameFind never start the
// library, so an image that calls only them links none of its start-up.
//
// In firmware every call into the crypto library runs on a private stack with interrupts off; the
// operations are not reentrant and must not be called from two processors at once.
#pragma once

#include <Base/Status.h>
#include <Base/Types.h>

// The largest length the crypto library takes (its lengths are int).
inline constexpr UINTN kCryptMaxLength = 0x7FFFFFFF;

// The bytes of an X.509 subject common name buffer, terminator included.
inline constexpr UINTN kX509CommonNameBufferSize = 128;

// The bytes of each digest's context and of the digest.
inline constexpr UINTN kMd5ContextSize = 92;
inline constexpr UINTN kMd5DigestSize = 16;
inline constexpr UINTN kSha256ContextSize = 112;
inline constexpr UINTN kSha256DigestSize = 32;
inline constexpr UINTN kSha384ContextSize = 216;
inline constexpr UINTN kSha384DigestSize = 48;
inline constexpr UINTN kSha512ContextSize = 216;
inline constexpr UINTN kSha512DigestSize = 64;

// The header put in front of a bare SignedData to make it a ContentInfo, and the longest bare
// SignedData that it can describe.
inline constexpr UINTN kPkcs7ContentInfoHeaderSize = 19;
inline constexpr UINTN kPkcs7MaxWrapLength = 0xFFFF - (kPkcs7ContentInfoHeaderSize - 4);

// Frees a buffer that an operation below handed out (a signer list, a trusted-certificate copy, a
// wrapped SignedData). NULL is ignored.
void CryptFree(void* Buffer);

// PKCS#7.

// Gives SignedData (Length bytes) as a ContentInfo of type signedData. When bytes 4-16 already
// hold the signedData object identifier and an explicit [0] with two length bytes, the input is
// returned as it is and *WrapFlag is TRUE. Otherwise, and always for fewer than 17 bytes, a new
// buffer of Length + 19 bytes holds the 19-byte header (both 16-bit lengths big-endian) and the
// bytes, and *WrapFlag is FALSE: free *WrapData with CryptFree then.
// FALSE when the buffer cannot be allocated, an argument is NULL, or a bare Length is more than
// kPkcs7MaxWrapLength, which the header's 16-bit lengths cannot describe.
BOOLEAN Pkcs7ContentInfoWrap(const UINT8* SignedData, UINTN Length, BOOLEAN* WrapFlag,
                             UINT8** WrapData, UINTN* WrapDataSize);

// Whether the PKCS#7 SignedData (bare or in a ContentInfo) signs InData, given as detached
// content, with a chain that ends at TrustedCert (DER X.509). The trusted certificate need not be
// self-signed, validity periods are not checked, and any key purpose is accepted. FALSE for a NULL
// TrustedCert or InData, any length above kCryptMaxLength, a parse failure, an allocation failure
// or a signature that does not verify.
BOOLEAN Pkcs7SignedDataVerify(const UINT8* P7Data, UINTN P7Length, const UINT8* TrustedCert,
                              UINTN CertLength, const UINT8* InData, UINTN DataLength);

// Lists the signer certificates of a PKCS#7 SignedData (bare or in a ContentInfo).
// *CertStack receives a signer list: a count byte, then for each certificate a little-endian
// unaligned UINT32 length and that many DER bytes, the last signer first. *TrustedCert receives a
// separate copy of the list's last certificate (the first signer's). Free both with CryptFree.
// FALSE when wrapping fails, the data is not SignedData, it has no signer certificates, or an
// allocation fails; nothing is handed out then.
BOOLEAN Pkcs7SignerListGet(const UINT8* P7Data, UINTN P7Length, UINT8** CertStack,
                           UINTN* StackLength, UINT8** TrustedCert, UINTN* CertLength);

// Frees what Pkcs7SignerListGet handed out; either pointer may be NULL.
void Pkcs7SignerListFree(UINT8* CertStack, UINT8* TrustedCert);

// X.509.

// An opaque parsed certificate; free it with X509CertFree.
struct X509_CERTIFICATE;

// Parses a DER certificate. FALSE for a NULL pointer, a length above kCryptMaxLength or bytes that
// do not parse; *Certificate is then NULL.
BOOLEAN X509CertParse(const UINT8* Cert, UINTN CertSize, X509_CERTIFICATE** Certificate);
void X509CertFree(X509_CERTIFICATE* Certificate);

// Copies the first common name of the certificate's subject, in UTF-8, into CommonName
// (kX509CommonNameBufferSize bytes): at most 127 bytes and a NUL.
// EFI_SUCCESS.
// EFI_INVALID_PARAMETER: a NULL pointer, a length above kCryptMaxLength, a parse failure, no
//   subject, or a name entry that cannot be converted to UTF-8.
// EFI_NOT_FOUND: the subject has no common name.
EFI_STATUS X509SubjectCommonNameGet(const UINT8* Cert, UINTN CertSize,
                                    char CommonName[kX509CommonNameBufferSize]);

// The same name, found by walking the DER headers of the certificate alone (no full parse, so that
// an image that only shows names links none of the certificate templates): at most BufferSize - 1
// bytes of UTF-8 and a NUL; a name that is longer is cut at a whole character. UTF8String,
// PrintableString, IA5String, T61String (read as Latin-1), BMPString and UniversalString values
// are converted.
// EFI_SUCCESS.
// EFI_INVALID_PARAMETER: a NULL pointer, BufferSize 0, a length above kCryptMaxLength, a header in
//   error or a length that passes its enclosing element, or another type of value. CommonName is
//   then empty.
// EFI_NOT_FOUND: the subject has no common name.
EFI_STATUS X509SubjectCommonNameFind(const UINT8* Cert, UINTN CertSize, char* CommonName,
                                     UINTN BufferSize);

// Finds the to-be-signed part of a DER certificate: the SEQUENCE that opens the outer SEQUENCE.
// *TbsCert points into Cert; nothing is allocated. FALSE for a NULL pointer, a length above
// kCryptMaxLength, either header in error or not a SEQUENCE, or a length that passes the input.
BOOLEAN X509TbsPartGet(const UINT8* Cert, UINTN CertSize, const UINT8** TbsCert, UINTN* TbsLength);

// Whether the DER certificate parses and carries an RSA public key.
BOOLEAN RsaKeyFromX509Check(const UINT8* Cert, UINTN CertSize);

// Digests: MD5, SHA-256, SHA-384 and SHA-512.
//
// A context is the k<Digest>ContextSize bytes that the caller owns, 8-byte aligned. Init starts a
// digest, Update adds DataSize bytes, Final writes the k<Digest>DigestSize-byte digest and leaves
// the context to be started again. FALSE for a NULL context or digest, for NULL data with a
// non-zero size, or for a size above kCryptMaxLength. HashAll digests DataSize bytes in one call,
// with the same failures.

// kMd5ContextSize, for callers that size the context at run time.
UINTN Md5GetContextSize();
BOOLEAN Md5Init(void* Md5Context);
BOOLEAN Md5Update(void* Md5Context, const void* Data, UINTN DataSize);
BOOLEAN Md5Final(void* Md5Context, UINT8* HashValue);
BOOLEAN Md5HashAll(const void* Data, UINTN DataSize, UINT8* HashValue);

BOOLEAN Sha256Init(void* Sha256Context);
BOOLEAN Sha256Update(void* Sha256Context, const void* Data, UINTN DataSize);
BOOLEAN Sha256Final(void* Sha256Context, UINT8* HashValue);
BOOLEAN Sha256HashAll(const void* Data, UINTN DataSize, UINT8* HashValue);

BOOLEAN Sha384Init(void* Sha384Context);
BOOLEAN Sha384Update(void* Sha384Context, const void* Data, UINTN DataSize);
BOOLEAN Sha384Final(void* Sha384Context, UINT8* HashValue);
BOOLEAN Sha384HashAll(const void* Data, UINTN DataSize, UINT8* HashValue);

BOOLEAN Sha512Init(void* Sha512Context);
BOOLEAN Sha512Update(void* Sha512Context, const void* Data, UINTN DataSize);
BOOLEAN Sha512Final(void* Sha512Context, UINT8* HashValue);
BOOLEAN Sha512HashAll(const void* Data, UINTN DataSize, UINT8* HashValue);

// Entropy.

// Fills Length bytes with time-stamp-counter noise. Always TRUE.
BOOLEAN TscNoiseBytesGet(UINTN Length, UINT8* Buffer);

// A 16-byte seed: an AES-128 CBC-MAC over 32 blocks of timer noise. FALSE only when the noise
// source fails.
BOOLEAN TscNoiseSeed128Get(UINT8 Seed[16]);

// Measurement.

// What the wrapper holds now: the blocks and bytes that the crypto library has allocated and not
// freed, and how deep its private stack went in the last operation and in any (0 where the phase
// runs it on the caller's stack).
struct CRYPT_STATISTICS {
  UINTN LiveBlocks;
  UINTN LiveBytes;
  UINTN LastStackDepth;
  UINTN PeakStackDepth;
};
CRYPT_STATISTICS CryptStatisticsGet();
