// Certificates and signatures that the openssl tool makes for these tests, once per build tree
// (MakeFixtures.sh), and small helpers over them.
#pragma once

#include <string>
#include <vector>

#include <Base/Types.h>

using Bytes = std::vector<UINT8>;

// The file Name of the fixture directory, made first if need be.
Bytes Fixture(const std::string& Name);

// Text that the openssl tool prints for a fixture, such as an asn1parse listing.
std::string FixtureText(const std::string& Name);

// A PKCS#7 SignedData without the ContentInfo around it: openssl writes a ContentInfo with two
// length bytes in both of its headers.
Bytes WithoutContentInfo(const Bytes& ContentInfo);
