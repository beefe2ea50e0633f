#pragma once
// The process's one-time OpenSSL set-up. OpenSSL 3 is thread-safe and cleans
// up at exit by itself; what remains is loading the providers: "default", and
// "legacy" for DES, RC2, RC4 and CAST5. Both are loaded on first use, not at
// start-up: a process that never reaches OpenSSL does not pay for it.
class InitOpenSSL {
  public:
    // Loads "default" once; later calls only wait for the first.
    static void init();
    // Loads "legacy" (after "default") once, for what "default" cannot
    // serve; whether it could be loaded.
    static bool loadLegacy();
    // Whether "legacy" could be loaded (trying it first if not yet tried).
    // Without it its rows are unavailable.
    static bool legacyLoaded();
    // Switches OpenSSL to FIPS 140 mode: loads the "fips" provider and makes
    // "fips=yes" the default fetch property. False, with nothing changed, when
    // the provider is absent or does not serve; true when the mode is on.
    static bool enterFIPS();
    // Whether OpenSSL fetches from the FIPS provider only.
    static bool isFIPS();
};
