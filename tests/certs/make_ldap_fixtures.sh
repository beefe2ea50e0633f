#!/bin/sh
# The directory of the LDAP tests: a CA and slapd's server certificate (for
# 127.0.0.1 only), people's certificates, slapd.conf (mdb, inetorgperson,
# a size limit of 2) and people.ldif to load with ldapadd.
#   make_ldap_fixtures.sh WORK
set -eu
work=$1
mkdir -p "$work/db" "$work/pki"
cd "$work/pki"
export OPENSSL_CONF=/dev/null

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

key ca
openssl req -x509 -new -key ca.key -subj "/CN=Directory Test CA" -days 30 -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign

# leaf NAME SUBJECT DAYS KEYUSAGE [EMAIL]: NAME.der signed by the CA; DAYS
# "past" gives one that ran out a day before it began.
leaf() {
  key "$1"
  ext="basicConstraints=CA:FALSE
keyUsage=$4"
  if [ $# -ge 5 ]; then ext="$ext
subjectAltName=email:$5"; fi
  printf '%s\n' "$ext" > "$1.ext"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  if [ "$3" = past ]; then validity="-days -1"
  else validity="-days $3"; fi
  # shellcheck disable=SC2086
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial $validity \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

key server
printf 'subjectAltName=IP:127.0.0.1\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > server.ext
openssl req -new -key server.key -subj "/CN=ldap.directory.test" -out server.csr
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile server.ext -out server.pem 2>/dev/null

leaf alice "/CN=Alice/emailAddress=alice@example.org" 30 keyEncipherment,digitalSignature alice@example.org
leaf dave-short "/CN=Dave" 10 keyEncipherment
leaf dave-long "/CN=Dave" 200 keyEncipherment
leaf signer "/CN=Sam" 30 digitalSignature
leaf carol "/CN=Carol" 30 keyEncipherment
leaf mallory "/CN=Mallory" 30 keyEncipherment
leaf literal "/CN=x*)(objectClass=*" 30 keyEncipherment
leaf erin "/CN=Erin" 30 keyEncipherment
# Bob Example, found by his address; his key opens what was encrypted for him.
leaf bob "/CN=Bob Example/emailAddress=bob@example.org" 30 keyEncipherment bob@example.org
openssl x509 -in ca.pem -outform DER -out ca.der
# Erin's certificate with its key as PKCS#12: never read from a directory.
openssl pkcs12 -export -in erin.pem -inkey erin.key -passout pass:erin -out erin.p12
# Frank's certificate is out of date.
leaf frank "/CN=Frank" past keyEncipherment
cd "$work"

cat > slapd.conf <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $work/slapd.pid
argsfile $work/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
TLSCACertificateFile $work/pki/ca.pem
TLSCertificateFile $work/pki/server.pem
TLSCertificateKeyFile $work/pki/server.key
database mdb
maxsize 10485760
suffix "dc=example,dc=org"
rootdn "cn=manager,dc=example,dc=org"
rootpw secret
directory $work/db
sizelimit 2
access to attrs=userPassword by anonymous auth by * none
access to * by * read
EOF

p=$work/pki
cat > people.ldif <<EOF
dn: dc=example,dc=org
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

EOF

# person CN [ATTRIBUTE=FILE ...]: an inetOrgPerson below ou=people with
# those values read from the files.
person() {
  cn=$1; shift
  printf 'dn: cn=%s,ou=people,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: %s\nsn: %s\n' \
    "$(printf '%s' "$cn" | sed 's/=/\\3D/g')" "$cn" "$cn"
  for value in "$@"; do
    printf '%s:< file://%s/%s\n' "${value%%=*}" "$p" "${value#*=}"
  done
}
{
  person Alice "userCertificate;binary=alice.der"
  printf 'mail: alice@example.org\nuserPassword: wonderland\n\n'
  person Carol "userCertificate;binary=ca.der" "userCertificate;binary=carol.der"; echo
  person Dave "userCertificate;binary=dave-short.der" "userCertificate;binary=dave-long.der"; echo
  person Erin "userPKCS12=erin.p12"; echo
  person Frank "userCertificate;binary=frank.der"; echo
  person Bob "userCertificate;binary=mallory.der"; echo
  person "Bob Example" "userCertificate;binary=bob.der"
  printf 'mail: bob@example.org\n\n'
  person "x*)(objectClass=*" "userCertificate;binary=literal.der"; echo
} >> people.ldif

cat >> people.ldif <<EOF
dn: cn=Team,dc=example,dc=org
objectClass: groupOfNames
cn: Team
member: cn=Alice,ou=people,dc=example,dc=org
member: cn=Dave,ou=people,dc=example,dc=org

dn: cn=LoopA,dc=example,dc=org
objectClass: groupOfNames
cn: LoopA
member: cn=LoopB,dc=example,dc=org
member: cn=Alice,ou=people,dc=example,dc=org

dn: cn=LoopB,dc=example,dc=org
objectClass: groupOfNames
cn: LoopB
member: cn=LoopA,dc=example,dc=org
EOF
