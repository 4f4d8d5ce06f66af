#!/bin/sh
# Makes the certificates and signatures of the crypto wrapper's host tests with the openssl tool,
# in DER. Usage: MakeFixtures.sh DIRECTORY. The file "ready" is written last.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }

ca_extensions() { printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n'; }
# A signer that may only identify web servers: the wrapper accepts any purpose.
signer_extensions() { printf 'keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n'; }

self_signed() {  # NAME SUBJECT
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 \
    -subj "$2" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign
}
issued() {  # NAME SUBJECT ISSUER EXTENSIONS [-days N]
  name=$1 subject=$2 issuer=$3 extensions=$4
  shift 4
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject"
  "$extensions" >"$name.ext"
  quiet openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$name.ext" -out "$name.pem" "$@"
}
sign() {  # OUTPUT DIGEST SIGNER... (content.bin, detached, DER ContentInfo)
  output=$1 digest=$2
  shift 2
  signers=
  for signer in "$@"; do signers="$signers -signer $signer.pem -inkey $signer.key"; done
  # shellcheck disable=SC2086
  quiet openssl smime -sign -binary -noattr -md "$digest" -in content.bin $signers \
    -certfile intermediate.pem -outform DER -out "$output"
}

printf 'The variable data that is signed.\n' >content.bin
self_signed root "/CN=Corvat Test Root"
self_signed foreign "/CN=Someone Else"
issued intermediate "/CN=Corvat Test Intermediate" root ca_extensions -days 3650
issued signer "/O=Corvat/CN=Corvat Test Signer" intermediate signer_extensions -days 3650
issued second "/CN=Second Signer" root signer_extensions -days 3650
# A signer whose validity ended in 2001, which only the ca command can date.
printf '[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n' >ca.cnf
printf 'default_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' >>ca.cnf
: >index.txt
echo 01 >serial
quiet openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=Expired Signer"
signer_extensions >expired.ext
quiet openssl ca -batch -notext -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr \
  -out expired.pem -startdate 20000101000000Z -enddate 20010101000000Z -extfile expired.ext
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key \
  -out ec.pem -days 3650 -subj "/CN=Corvat EC"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout nocn.key -out nocn.pem -days 3650 \
  -subj "/O=Corvat/OU=No Common Name"

# A certificate whose common name (200 bytes) is longer than the tools allow to be issued: built
# field by field, with a signature of one zero byte, since only its name is read.
key=$(openssl rsa -in root.key -RSAPublicKey_out -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \n')
long_name=$(printf '%0200d' 0 | tr 0 N)
cat >long-name.cnf <<END
asn1=SEQUENCE:certificate
[certificate]
tbs=SEQUENCE:tbs
algorithm=SEQUENCE:algorithm
signature=FORMAT:HEX,BITSTRING:00
[tbs]
version=EXPLICIT:0,INTEGER:2
serial=INTEGER:1
algorithm=SEQUENCE:algorithm
issuer=SEQUENCE:name
validity=SEQUENCE:validity
subject=SEQUENCE:name
key=SEQUENCE:key
[algorithm]
oid=OID:sha256WithRSAEncryption
parameters=NULL
[name]
entry=SET:entry
[entry]
attribute=SEQUENCE:common_name
[common_name]
oid=OID:commonName
value=UTF8:$long_name
[validity]
from=UTCTIME:200101000000Z
to=UTCTIME:300101000000Z
[key]
algorithm=SEQUENCE:rsa
bits=FORMAT:HEX,BITSTRING:$key
[rsa]
oid=OID:rsaEncryption
parameters=NULL
END
quiet openssl asn1parse -genconf long-name.cnf -noout -out long-name.der

for name in root foreign intermediate signer second expired ec nocn; do
  quiet openssl x509 -in "$name.pem" -outform DER -out "$name.der"
done
sign signed.p7 sha256 signer
sign two-signers.p7 sha256 signer second
sign expired.p7 sha256 expired
# Each other digest that a signature may name.
for digest in md5 sha1 sha384 sha512; do sign "signed-$digest.p7" "$digest" signer; done
openssl asn1parse -inform DER -in signer.der >signer.asn1
# DER sorts the signer infos, so their order comes from the encoding: this listing shows it.
openssl cms -cmsout -print -inform DER -in two-signers.p7 >two-signers.txt
# A SignedData nested 40 deep, with no signer: decoding it nests once for each level.
/usr/bin/python3 - <<'END'
def der(tag, content):
    size = len(content)
    length = bytes([size]) if size < 0x80 else bytes([0x82, size >> 8, size & 0xFF])
    return bytes([tag]) + length + content

def oid(last):  # 1.2.840.113549.1.7.<last>
    return der(0x06, bytes([0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, last]))

DATA, SIGNED_DATA = 1, 2
inner = der(0x30, oid(DATA))
for _ in range(40):
    signed = der(0x30, der(0x02, b"\x01") + der(0x31, b"") + inner + der(0x31, b""))
    inner = der(0x30, oid(SIGNED_DATA) + der(0xA0, signed))
open("nested.p7", "wb").write(inner)
END
echo ready >ready
