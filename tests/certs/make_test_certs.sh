#!/bin/sh
# Makes the certificates, keys, CRLs and containers the certificate tests
# read, with openssl, into the folder given: a root (CA:TRUE, keyCertSign),
# an intermediate under it, leaves for signing, encryption and both, an
# expired leaf, a revoked leaf with the CRL that lists it, a leaf that is
# not valid yet, a leaf without key usage, a DSA leaf, an end-entity
# (CA:FALSE) that signed another leaf, a stray self-signed root, a leaf with
# serial 80 01, and PKCS#12 (current and -legacy), PKCS#7, PEM and DER forms.
# For revocation and time stamps: the root's CRL, a stale CRL, leaves that
# name an OCSP responder (one revoked, one the responder does not know),
# a delegated responder (OCSPSigning) and one without the delegation, two
# certificates that name each other as issuer, time-stamping authorities
# (one of them valid for two days) and a self-signed rogue one.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
rm -rf ca && mkdir -p ca/new
: > ca/index.txt
echo 1000 > ca/serial

cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca
database = ca/index.txt
new_certs_dir = ca/new
serial = ca/serial
default_md = sha256
default_days = 1825
default_crl_days = 3650
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = optional
emailAddress = optional
organizationName = optional
organizationalUnitName = optional
countryName = optional
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectAltName = email:signer@example.org
[encrypt]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment, dataEncipherment
subjectAltName = email:recipient@example.org, email:second@example.org
[both]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
[nousage]
basicConstraints = CA:FALSE
[eesigner]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyCertSign
[ocspleaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
authorityInfoAccess = OCSP;URI:http://ocsp.velborc.test/
[responder]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
[undelegated]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF

ossl() { openssl "$@" 2>/dev/null; }
key() { ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key"; }
# name subject ext issuer [startdate enddate]
leaf() {
  name=$1 subject=$2 ext=$3 issuer=$4
  [ -f "$name.key" ] || key "$name"
  ossl req -new -key "$name.key" -subj "$subject" -config ca.cnf -out "$name.csr"
  shift 4
  dates="-days ${days:-1825}"
  if [ $# -ge 2 ]; then dates="-startdate $1 -enddate $2"; fi
  # shellcheck disable=SC2086
  ossl ca -batch -notext -preserveDN -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
    -extfile ca.cnf -extensions "$ext" $dates -in "$name.csr" -out "$name.pem"
  ossl x509 -in "$name.pem" -outform DER -out "$name.der"
}

key root
ossl req -x509 -new -key root.key -subj "/O=Velborc Test/CN=Test Root" -days 7300 \
  -config ca.cnf -extensions root -set_serial 1 -out root.pem
ossl x509 -in root.pem -outform DER -out root.der
# Each validity lies inside its issuer's: root 20 years, intermediate 10,
# leaves 5.
days=3650 leaf intermediate "/O=Velborc Test/OU=Issuing/CN=Test Intermediate" intermediate root
leaf signer "/O=Velborc Test/OU=Operations/CN=Sam Signer/emailAddress=signer@example.org" sign intermediate
leaf recipient "/O=Velborc Test/OU=Storage/CN=Rita Recipient" encrypt intermediate
leaf both "/O=Velborc Test/CN=Bo Both" both intermediate
leaf expired "/O=Velborc Test/CN=Ed Expired" both intermediate 20100101000000Z 20110101000000Z
leaf future "/O=Velborc Test/CN=Fay Future" both intermediate 20990101000000Z 21000101000000Z
leaf revoked "/O=Velborc Test/CN=Rex Revoked/emailAddress=rex@example.org" both intermediate
leaf nousage "/O=Velborc Test/CN=Nell Nousage" nousage intermediate
leaf eesigner "/O=Velborc Test/CN=Eve Endentity" eesigner intermediate
leaf victim "/O=Velborc Test/CN=Vic Victim" both eesigner
# No common name: the organisational unit, which holds text like an
# attribute, is the display name.
leaf nocn "/O=Velborc Test/OU=Sales CN=Mallory" both intermediate
echo 8001 > ca/serial
leaf serial8001 "/O=Velborc Test/CN=Serial Eighty" both intermediate

# A second certificate of both's key.
cp both.key both2.key
leaf both2 "/O=Velborc Test/CN=Bo Both Again" both intermediate
# Two people of one common name, told apart by their units.
leaf twin-north "/O=Velborc Test/OU=North/CN=Tom Twin" both intermediate
leaf twin-south "/O=Velborc Test/OU=South/CN=Tom Twin" both intermediate

# One issuer and serial number twice, the second starting later.
cp ca/index.txt ca/index.kept
for name in renewed-a renewed-b; do
  : > ca/index.txt
  echo 4242 > ca/serial
  start=20200101000000Z
  [ "$name" = renewed-b ] && start=20220101000000Z
  leaf "$name" "/O=Velborc Test/CN=Ray Renewed" both intermediate "$start" 20990101000000Z
done
cp ca/index.kept ca/index.txt
echo 5000 > ca/serial

# A DSA leaf with a 160-bit q: signatures of 46 to 48 DER bytes.
ossl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -pkeyopt dsa_paramgen_q_bits:160 -out dsa.param
ossl genpkey -paramfile dsa.param -out dsa.key
leaf dsa "/O=Velborc Test/CN=Dee Dsa" both intermediate

# A self-signed root that no store trusts.
key stray
ossl req -x509 -new -key stray.key -subj "/CN=Stray Root" -days 3650 -config ca.cnf \
  -extensions root -set_serial 7 -out stray.pem

# Revocation: an older CRL that lists nothing, then the revoked leaf
# listed in the intermediate's current CRL; and a CRL in the intermediate's
# name signed by another key.
ossl ca -gencrl -config ca.cnf -cert intermediate.pem -keyfile intermediate.key \
  -crl_lastupdate 20200101000000Z -crl_nextupdate 20300101000000Z -out intermediate-old.crl
ossl ca -config ca.cnf -cert intermediate.pem -keyfile intermediate.key -revoke revoked.pem \
  -crl_reason keyCompromise
ossl ca -gencrl -config ca.cnf -cert intermediate.pem -keyfile intermediate.key -out intermediate.crl
ossl crl -in intermediate.crl -outform DER -out intermediate.crl.der
key impostor
ossl req -x509 -new -key impostor.key -subj "/O=Velborc Test/OU=Issuing/CN=Test Intermediate" \
  -days 3650 -config ca.cnf -extensions root -set_serial 9 -out impostor.pem
ossl ca -gencrl -config ca.cnf -cert impostor.pem -keyfile impostor.key -out impostor.crl

# The root's CRL (it revoked nothing), and the intermediate's CRL that
# lists the revoked leaf but whose nextUpdate has passed.
cp ca/index.txt ca/index.kept
: > ca/index.txt
ossl ca -gencrl -config ca.cnf -cert root.pem -keyfile root.key -out root.crl
cp ca/index.kept ca/index.txt
ossl ca -gencrl -config ca.cnf -cert intermediate.pem -keyfile intermediate.key \
  -crl_lastupdate 20200101000000Z -crl_nextupdate 20210101000000Z -out intermediate-stale.crl

# OCSP: the responder's index is the CA's; the unknown leaf is signed
# outside it.
leaf ocspgood "/O=Velborc Test/CN=Olga Good" ocspleaf intermediate
leaf ocsprevoked "/O=Velborc Test/CN=Oscar Revoked" ocspleaf intermediate
ossl ca -config ca.cnf -cert intermediate.pem -keyfile intermediate.key -revoke ocsprevoked.pem \
  -crl_reason keyCompromise
key ocspunknown
ossl req -new -key ocspunknown.key -subj "/O=Velborc Test/CN=Uma Unknown" -config ca.cnf \
  -out ocspunknown.csr
ossl x509 -req -in ocspunknown.csr -CA intermediate.pem -CAkey intermediate.key -set_serial 77 \
  -days 1825 -extfile ca.cnf -extensions ocspleaf -out ocspunknown.pem
leaf responder "/O=Velborc Test/CN=Test Responder" responder intermediate
leaf undelegated "/O=Velborc Test/CN=Test Undelegated" undelegated intermediate

# Two CAs that name each other as issuer, and a leaf under one of them.
key cyclea
key cycleb
ossl req -x509 -new -key cyclea.key -subj "/CN=Cycle A" -days 3650 -config ca.cnf \
  -extensions root -set_serial 11 -out cyclea-self.pem
ossl req -x509 -new -key cycleb.key -subj "/CN=Cycle B" -days 3650 -config ca.cnf \
  -extensions root -set_serial 12 -out cycleb-self.pem
ossl req -new -key cyclea.key -subj "/CN=Cycle A" -config ca.cnf -out cyclea.csr
ossl req -new -key cycleb.key -subj "/CN=Cycle B" -config ca.cnf -out cycleb.csr
ossl x509 -req -in cyclea.csr -CA cycleb-self.pem -CAkey cycleb.key -set_serial 13 -days 3650 \
  -extfile ca.cnf -extensions intermediate -out cyclea.pem
ossl x509 -req -in cycleb.csr -CA cyclea-self.pem -CAkey cyclea.key -set_serial 14 -days 3650 \
  -extfile ca.cnf -extensions intermediate -out cycleb.pem
key cycleleaf
ossl req -new -key cycleleaf.key -subj "/CN=Cy Cycle" -config ca.cnf -out cycleleaf.csr
ossl x509 -req -in cycleleaf.csr -CA cyclea.pem -CAkey cyclea.key -set_serial 15 -days 1825 \
  -extfile ca.cnf -extensions both -out cycleleaf.pem
cat cyclea.pem cycleb.pem > cycle.pem

# Time-stamping authorities: tsa, tsaold (valid for two days from now),
# and a rogue self-signed one.
leaf tsa "/O=Velborc Test/CN=Test TSA" tsa intermediate
days=2 leaf tsaold "/O=Velborc Test/CN=Old TSA" tsa intermediate
key rogue
ossl req -x509 -new -key rogue.key -subj "/O=Velborc Test/CN=Test TSA" -days 3650 -config ca.cnf \
  -extensions tsa -set_serial 66 -out rogue.pem

# Containers and key forms.
cat intermediate.pem root.pem > chain.pem
ossl pkcs12 -export -in signer.pem -inkey signer.key -certfile chain.pem -name "Sam" \
  -passout pass:p12-secret -out signer.p12
ossl pkcs12 -export -legacy -in recipient.pem -inkey recipient.key -certfile chain.pem \
  -passout pass:legacy-secret -out recipient-legacy.p12
ossl crl2pkcs7 -nocrl -certfile chain.pem -out chain.p7b
ossl crl2pkcs7 -nocrl -certfile chain.pem -outform DER -out chain.p7b.der
cat signer.pem both.pem both.key > two-certs-one-key.pem
ossl pkey -in both.key -outform DER -out both.key.der
ossl pkcs8 -topk8 -in both.key -passout pass:pem-secret -v2 aes-256-cbc -out both-encrypted.key
cat both.pem both-encrypted.key > both-encrypted.pem

# Recipients for mail: an address in the subject alone, and a subject
# address that is a list of two.
leaf mailed "/O=Velborc Test/CN=Mo Mailed/emailAddress=mo@example.org" both intermediate
leaf listed "/O=Velborc Test/CN=Lu Listed/emailAddress=lu@example.org, eve@example.net" both \
  intermediate
touch done
