#!/usr/bin/env bash
# Makes the tests' certificate authority and two server certificates it signs:
#   ca.pem                   the authority (the file the clients are told to trust)
#   right.pem, right.key     for the names the tests connect to: 127.0.0.1 and localhost
#   wrong.pem, wrong.key     for wrong.example only
# Made fresh by the build, so nothing that expires is kept in the tree.
#   make_test_ca.sh <openssl> <output directory>
set -euo pipefail
openssl=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

key() { "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key "$work/ca.key"
"$openssl" req -x509 -new -key "$work/ca.key" -sha256 -days 3650 -subj "/CN=vemmick test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem"

serial=1
server() {  # file name, common name, subjectAltName
  local name=$1 cn=$2 san=$3
  key "$work/$name.key"
  "$openssl" req -new -key "$work/$name.key" -subj "/CN=$cn" -out "$work/$name.csr"
  printf '%s\n' "subjectAltName=$san" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$work/$name.ext"
  serial=$((serial + 1))
  "$openssl" x509 -req -in "$work/$name.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "$serial" \
    -sha256 -days 3650 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>/dev/null
}
server right 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
server wrong wrong.example "DNS:wrong.example"

# The authority's key is not needed once both certificates are signed.
mv "$work/ca.pem" "$work/right.pem" "$work/right.key" "$work/wrong.pem" "$work/wrong.key" "$out/"
