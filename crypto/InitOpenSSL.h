#pragma once
// The process's one-time OpenSSL set-up. OpenSSL 3 is thread-safe and cleans
// up at exit by itself; what remains is loading the providers: "default", and
// "legacy" for DES, RC2, RC4 and CAST5.
class InitOpenSSL {
  public:
    // Loads the providers once; later calls only wait for the first.
    static void init();
    // Whether "legacy" could be loaded. Without it its rows are unavailable.
    static bool legacyLoaded();
    // Switches OpenSSL to FIPS 140 mode: loads the "fips" provider and makes
    // "fips=yes" the default fetch property. False, with nothing changed, when
    // the provider is absent or does not serve; true when the mode is on.
    static bool enterFIPS();
    // Whether OpenSSL fetches from the FIPS provider only.
    static bool isFIPS();
};
