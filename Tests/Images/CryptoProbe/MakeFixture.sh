#!/bin/sh
# Makes what the probe verifies: a self-signed root, a signer that it issued, and a detached
# PKCS#7 signature by the signer over a short content, in DER. Usage: MakeFixture.sh DIRECTORY
set -eu
out=$1
mkdir -p "$out"
cd "$out"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
printf 'Corvat signed content\n' >content.bin
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
  -subj "/CN=Corvat Probe Root" -addext basicConstraints=critical,CA:TRUE
quiet openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Corvat Probe Signer"
quiet openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -out signer.pem
quiet openssl x509 -in root.pem -outform DER -out root.der
quiet openssl smime -sign -binary -noattr -md sha256 -in content.bin -signer signer.pem \
  -inkey signer.key -outform DER -out signed.p7
