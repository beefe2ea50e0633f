#pragma once
// libgcrypt, for what Debian's OpenSSL lacks (IDEA and ElGamal): started
// once, before the first call, with a pool of its secure memory, which it
// wipes as it frees: secret numbers handed to it are made there.

// Starts libgcrypt once; later calls only wait for the first. A library
// older than the one built against throws 509.
void qzInitGcrypt();
