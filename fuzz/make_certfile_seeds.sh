#!/bin/sh
# Writes the seeds of fuzz_certfile into the folder given, made by openssl:
# a byte 0 and one certificate file, or a byte 1, the certificate file's
# length in two bytes (little-endian), the certificate file and its key
# file. Small EC keys keep the seeds short; the passphrase of the PKCS#12
# file and the encrypted key is the target's ("fuzz-secret").
set -eu
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ossl() { openssl "$@" 2>/dev/null </dev/null; }
ossl ecparam -name prime256v1 -genkey -noout -out ca.key
ossl req -x509 -new -key ca.key -subj /CN=Fuzz\ CA -days 3650 -out ca.pem
ossl ecparam -name prime256v1 -genkey -noout -out leaf.key
ossl req -new -key leaf.key -subj /CN=Fuzz\ Leaf -out leaf.csr
ossl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650 -out leaf.pem
ossl x509 -in leaf.pem -outform DER -out leaf.der
ossl pkey -in leaf.key -outform DER -out leaf.key.der
ossl pkey -in leaf.key -aes-128-cbc -passout pass:fuzz-secret -out leaf-encrypted.key
ossl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -out chain.p7b
ossl crl2pkcs7 -nocrl -certfile leaf.pem -certfile ca.pem -outform DER -out chain.p7b.der
ossl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -passout pass:fuzz-secret \
  -iter 1 -maciter -out leaf.p12
touch index.txt && echo 01 > crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = d
[d]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
CNF
ossl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl
single() { { printf '\000'; cat "$@"; } > "$out/$1"; }
single leaf.der
single chain.p7b
single chain.p7b.der
single leaf.p12
single ca.crl
{ printf '\000'; cat leaf.key leaf.pem ca.pem; } > "$out/key-first.pem"
{ printf '\000'; cat ca.pem leaf.pem leaf.key; } > "$out/bundle-key-last.pem"
{ printf '\000'; cat leaf.pem leaf-encrypted.key; } > "$out/encrypted-key.pem"
# Many certificates under one key, the key after them all: each must find
# it without reading the file again.
i=0
: > many.pem
while [ $i -lt 100 ]; do
  ossl req -x509 -new -key leaf.key -subj "/CN=Fuzz $i" -set_serial $((i + 10)) -days 3650 >> many.pem
  i=$((i + 1))
done
{ printf '\000'; cat many.pem leaf.key; } > "$out/many-certs-key-last.pem"
pair() {
  size=$(wc -c < "$1")
  printf "\\001\\$(printf %03o $((size % 256)))\\$(printf %03o $((size / 256)))" > "$out/$3"
  cat "$1" "$2" >> "$out/$3"
}
pair leaf.der leaf.key.der der-with-key-file
pair leaf.pem leaf.key pem-with-key-file
