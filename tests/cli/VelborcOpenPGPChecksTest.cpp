// OpenPGP messages whose own checks decide, with gpg as the judge: where the
// signature and the integrity code hold, velborc reads what gpg reads
// (compressed data whose last octet lost its end code, a ZLIB trailer the
// compressed packet's end cuts: the packet's end is the data's); where the
// integrity code of encrypted data fails, velborc says the message was
// modified, whatever the changed byte garbled before the code was reached,
// and a cut message is cut short. A signed message with changed data whose
// signature no longer names the signer its one-pass packet announced (the
// shared damaged fixtures and changes of them) fails as changed data does.
// A failed message leaves the file that was in the target as it was.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/GnupgHome.h"
#include "tests/support/RunCommand.h"

namespace {

using velborc::Case;
using velborc::Outcome;
using velborc::Sandbox;
namespace fs = std::filesystem;

constexpr char kPassphrase[] = "pw";
constexpr char kKept[] = "the file that was there\n";

// Python over d, the bytes of a message: seal(d) is d as the plain text of
// passphrase-encrypted, integrity-protected data (AES-128, iterated and
// salted SHA-256, modification detection code), as gpg writes it.
std::string const kSeal =
    "import hashlib,os,warnings\nwarnings.filterwarnings('ignore')\n"
    "from cryptography.hazmat.primitives.ciphers import Cipher,algorithms,modes\n"
    "def size(n):\n"
    "    if n<192: return bytes([n])\n"
    "    return b'\\xff'+n.to_bytes(4,'big')\n"
    "def seal(plain):\n"
    "    salt=os.urandom(8); unit=salt+b'pw'; count=65536\n"
    "    key=hashlib.sha256((unit*(count//len(unit)+1))[:count]).digest()[:16]\n"
    "    skesk=bytes([4,7,3,8])+salt+bytes([0x60])\n"
    "    prefix=os.urandom(16); inner=prefix+prefix[-2:]+bytes(plain)+b'\\xd3\\x14'\n"
    "    inner+=hashlib.sha1(inner).digest()\n"
    "    e=Cipher(algorithms.AES(key),modes.CFB(bytes(16))).encryptor()\n"
    "    body=b'\\x01'+e.update(inner)+e.finalize()\n"
    "    return b'\\xc3'+size(len(skesk))+skesk+b'\\xd2'+size(len(body))+body\n"
    // reads(m): gpg decrypts m to the text and verifies its signature.
    "import subprocess,zlib\ntext=open('text.txt','rb').read()\n"
    "def reads(m):\n"
    "    r=subprocess.run(['gpg','--batch','--status-fd','2','-o','-','--decrypt','-'],\n"
    "        input=bytes(m),capture_output=True)\n"
    "    return r.returncode==0 and r.stdout==text and b'GOODSIG' in r.stderr\n"
    // unended(algo,back,wbits): f.txt signed by gpg with algo's compression,
    // the octet back from its end changed so that the compressed data after
    // the packet's first two octets (wbits as zlib takes them) no longer
    // ends, and gpg still reads it. Where the end code lies decides whether
    // a change of that octet can do so: a notation varies the signature.
    "def unended(algo,back,wbits):\n"
    "    for n in range(32):\n"
    "        d=subprocess.check_output(['gpg','--batch','--pinentry-mode','loopback',\n"
    "            '--passphrase','','--compress-algo',algo,'--sig-notation','n@example.org=%d'%n,\n"
    "            '-o','-','-s','f.txt'])\n"
    "        for v in range(256):\n"
    "            e=bytearray(d); e[-back]=v; o=zlib.decompressobj(wbits)\n"
    "            try: o.decompress(bytes(e[2:]))\n"
    "            except zlib.error: continue\n"
    "            if v!=d[-back] and not o.eof and reads(e): return e\n"
    "    raise SystemExit('no such change of the octet')\n"
    // signature(d): where d's last packet (a version 4 signature) starts,
    // and where the length of its unhashed subpackets stands; the packets
    // of d framed in the old format, as gpg frames a small signed message.
    "def signature(d):\n"
    "    i=0\n"
    "    while True:\n"
    "        n=(1,2,4)[d[i]&3]; l=int.from_bytes(d[i+1:i+1+n],'big')\n"
    "        if i+1+n+l>=len(d): break\n"
    "        i+=1+n+l\n"
    "    b=i+1+n\n"
    "    return i,b+6+int.from_bytes(d[b+4:b+6],'big')\n";

// The damaged messages made beside the repository: gpg-signed f.txt with its
// literal changed (changed.gpg), the same with a bit of the signature's
// issuer key ID flipped, or of its hashed area (the creation time's
// subpacket becomes an expiry); signer.pub the key that signed them.
fs::path sharedDamage() {
    if (char const* given = std::getenv("VELBORC_SHARED_FIXTURES"))
        return fs::path(given) / "damage";
    return fs::path(VELBORC_SHARED_FIXTURES) / "damage";
}

struct SharedFixture {
    char const* file;  // in the shared folder, uuencoded as file.uu
    char const* as;    // the name the rows know it by
};
constexpr SharedFixture kSharedFixtures[] = {
    {.file = "pgp-changed.gpg", .as = "changed.gpg"},
    {.file = "pgp-changed-issuer-keyid.gpg", .as = "changed-issuer-keyid.gpg"},
    {.file = "pgp-changed-issuer-fpr.gpg", .as = "changed-issuer-fpr.gpg"},
    {.file = "pgp-signer.pub", .as = "signer.pub"},
};

// The messages every row starts from, made once: signed ones with deflate
// (zip.gpg) and ZLIB compression (zlib.gpg), one gpg encrypted with the passphrase (gpg.gpg),
// one velborc encrypted (own.pgp), the signer's key (pub.pgp), and the text
// all of them hold.
struct Messages {
    std::unique_ptr<testsupport::GnupgHome> gnupg;
    std::map<std::string, std::string> files;
    std::string text;
    std::string failure;   // why they could not be made
    std::string noShared;  // why the shared fixtures are not among them
};

Messages const& messages() {
    static Messages made = [] {
        Messages m;
        m.gnupg = std::make_unique<testsupport::GnupgHome>();
        for (int line = 1; line <= 3000; ++line)
            m.text += std::to_string(line) + "\n";
        Sandbox box;
        box.write({.path = "f.txt", .content = m.text});
        std::string const plain = box.path("f.txt");
        auto const gpg = [&](std::vector<std::string> args) {
            return m.gnupg->gpg(args).status == 0;
        };
        if (!gpg({"--passphrase", "", "--quick-gen-key", "Signer <signer@example.org>", "rsa2048",
                  "sign", "never"}) ||
            !gpg({"--yes", "--compress-algo", "zip", "-o", box.path("zip.gpg"), "-s", plain}) ||
            !gpg({"--yes", "--compress-algo", "zlib", "-o", box.path("zlib.gpg"), "-s", plain}) ||
            !gpg({"--yes", "--passphrase", kPassphrase, "-o", box.path("gpg.gpg"), "-c", plain})) {
            m.failure = "gpg did not make the messages";
            return m;
        }
        Outcome const own =
            box.run({.args = {"-add", "-archivetype=pgp", "-passphrase=pw", "own.pgp", "f.txt"}});
        if (own.exitCode != 0) {
            m.failure = "velborc did not write own.pgp: " + own.output;
            return m;
        }
        for (char const* name : {"zip.gpg", "zlib.gpg", "gpg.gpg", "own.pgp"})
            m.files[name] = box.read(name);
        m.files["pub.pgp"] = m.gnupg->gpg({"--export", "signer@example.org"}).out;
        m.files["text.txt"] = m.text;
        m.files["f.txt"] = m.text;
        for (SharedFixture const& f : kSharedFixtures) {
            fs::path const uu = sharedDamage() / (std::string(f.file) + ".uu");
            if (!fs::exists(uu)) {
                m.noShared = uu.string() + " is missing";
                break;
            }
            std::string const decode =
                "import binascii,sys\no=open(sys.argv[2],'wb')\n"
                "for l in open(sys.argv[1],'rb'):\n"
                "    if l.strip() and not l.startswith(b'begin') and l.strip()!=b'end':\n"
                "        o.write(binascii.a2b_uu(l))\n";
            if (testsupport::runQuietly(
                    {"/usr/bin/python3", "-c", decode, uu.string(), box.path(f.as)}) != 0) {
                m.noShared = "python3 did not decode " + uu.string();
                break;
            }
            m.files[f.as] = box.read(f.as);
        }
        // gpg judges the damaged ones by the key that signed them.
        if (m.noShared.empty() && !gpg({"--import", box.path("signer.pub")}))
            m.noShared = "gpg did not import signer.pub";
        return m;
    }();
    return made;
}

struct ChecksRow {
    char const* name;
    char const* base;        // the message of messages() the row changes, or of its kind
    std::string change{};    // python over d, a bytearray of it
    bool sealed = false;     // then sealed with the passphrase
    bool fromInput = false;  // velborc reads it from standard input
    bool gnupgReads;         // gpg decrypts it and verifies what it signs
    int exitCode;
    std::string holds{};  // the output holds it (line breaks left out)
    bool shared = false;  // the base is a shared fixture, signed by signer.pub
};

void PrintTo(ChecksRow const& row, std::ostream* out) {
    *out << row.name;
}

std::string const kModified =
    "(W111) Warning! OpenPGP message fails its integrity check, it was modified";
std::string const kRefused = "(W110) Warning! Signature fails over the data, file not kept: f.txt";

ChecksRow const kRows[] = {
    // The last octet of deflate data changed so that its end code is gone:
    // what its last bits begin after the signature packet is no packet,
    // and the signature proves the data, as for gpg.
    {.name = "SignedDeflateEndCodeChanged",
     .base = "zip.gpg",
     .change = "d=unended('zip',1,-15)",
     .gnupgReads = true,
     .exitCode = 0},
    {.name = "SignedZlibEndCodeChanged",
     .base = "zlib.gpg",
     .change = "d=unended('zlib',5,15)",
     .gnupgReads = true,
     .exitCode = 0},
    {.name = "EncryptedSignedDeflateEndCodeChanged",
     .base = "zip.gpg",
     .change = "d=unended('zip',1,-15)",
     .sealed = true,
     .gnupgReads = true,
     .exitCode = 0},
    // ZLIB data whose Adler-32 trailer the packet's end cuts, wholly or in
    // part: the signature proves the data, as for gpg.
    {.name = "ZlibTrailerCut",
     .base = "zlib.gpg",
     .change = "d=d[:-4]",
     .gnupgReads = true,
     .exitCode = 0},
    {.name = "ZlibTrailerPartlyCut",
     .base = "zlib.gpg",
     .change = "d=d[:-2]",
     .gnupgReads = true,
     .exitCode = 0},
    {.name = "EncryptedZlibTrailerCut",
     .base = "zlib.gpg",
     .change = "d=d[:-4]",
     .sealed = true,
     .gnupgReads = true,
     .exitCode = 0},
    // A byte of encrypted data changed: the integrity code fails, at the
    // code itself, at its header or after the garbled data broke the
    // packets or the compressed data inside.
    {.name = "GnupgEncryptedCodeChanged",
     .base = "gpg.gpg",
     .change = "d[-1]^=1",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kModified},
    {.name = "GnupgEncryptedChanged30FromTheEnd",
     .base = "gpg.gpg",
     .change = "d[-30]^=1",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kModified},
    {.name = "GnupgEncryptedChanged100FromTheEnd",
     .base = "gpg.gpg",
     .change = "d[-100]^=1",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kModified},
    {.name = "OwnEncryptedCodeHeaderChanged",
     .base = "own.pgp",
     .change = "d[-22]^=1",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kModified},
    // Cut inside the encrypted packet: a cut, not a modification.
    {.name = "GnupgEncryptedCut",
     .base = "gpg.gpg",
     .change = "d=d[:-10]",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = "(W108) Warning! OpenPGP message is cut short"},
    // From standard input the message is read whole before its item is
    // known, and named by what failed there.
    {.name = "GnupgEncryptedCodeChangedFromInput",
     .base = "gpg.gpg",
     .change = "d[-1]^=1",
     .fromInput = true,
     .gnupgReads = false,
     .exitCode = 1,
     .holds = kModified},
    {.name = "GnupgEncryptedCutFromInput",
     .base = "gpg.gpg",
     .change = "d=d[:-10]",
     .fromInput = true,
     .gnupgReads = false,
     .exitCode = 1,
     .holds = "(W108) Warning! OpenPGP message is cut short"},
    // Changed signed data whose signature names another signer than its
    // one-pass packet announced, or names none, or names two: the data is
    // refused as data its signer's signature fails, never given out as
    // signed by an unknown key.
    {.name = "ChangedWithIssuerKeyIdFlipped",
     .base = "changed-issuer-keyid.gpg",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kRefused,
     .shared = true},
    {.name = "ChangedWithIssuerKeyIdTakenAway",
     .base = "changed.gpg",
     // The unhashed area held the issuer subpacket alone: it goes, and the
     // packet's two-octet length shrinks with it.
     .change = "i,u=signature(d); assert d[i]&3==1 and d[u:u+4]==b'\\0\\x0a\\x09\\x10'\n"
               "d[u:u+12]=b'\\0\\0'\n"
               "d[i+1:i+3]=(int.from_bytes(d[i+1:i+3],'big')-10).to_bytes(2,'big')",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kRefused,
     .shared = true},
    {.name = "ChangedWithAnnouncedAndIssuerKeyIdsFlippedAlike",
     .base = "changed.gpg",
     // The one-pass packet's key ID (at 6) and the issuer's, alike: the
     // hashed fingerprint still names the signer.
     .change = "i,u=signature(d); d[6]^=1; d[u+4]^=1",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kRefused,
     .shared = true},
    // Its hashed area changed so that the signature reads as expired: the
    // data is still checked against the key, and fails.
    {.name = "ChangedWithCreationTimeMadeAnExpiry",
     .base = "changed-issuer-fpr.gpg",
     .gnupgReads = false,
     .exitCode = 9,
     .holds = kRefused,
     .shared = true},
};

class VelborcOpenPGPChecks : public testing::TestWithParam<ChecksRow> {
  protected:
    void SetUp() override {
        VELBORC_REQUIRE_GNUPG();
        QZ_REQUIRE_PEER("python3");
    }
    Sandbox box;
};

TEST_P(VelborcOpenPGPChecks, ReadWhatTheChecksProveAndNameWhatFails) {
    ChecksRow const& row = GetParam();
    Messages const& made = messages();
    ASSERT_TRUE(made.failure.empty()) << made.failure;
    if (row.shared && !made.noShared.empty()) {
        if (testsupport::inCI()) FAIL() << made.noShared << " (CI=true)";
        GTEST_SKIP() << made.noShared;
    }
    for (auto const& [name, bytes] : made.files)
        box.write({.path = name, .content = bytes});
    std::string script = kSeal + "d=bytearray(open('" + row.base + "','rb').read())\n" +
                         row.change + "\n" + (row.sealed ? "d=seal(d)\n" : "") +
                         "open('m.gpg','wb').write(d)\n";
    ASSERT_EQ(testsupport::runProgram({"sh", "-c", "cd \"$0\" && exec /usr/bin/python3 -c \"$1\"",
                                       box.dir().string(), script},
                                      {}, made.gnupg->env())
                  .status,
              0)
        << script;

    testsupport::RunResult const judged =
        made.gnupg->gpg({"--yes", "--status-fd", "1", "--passphrase", kPassphrase, "-o",
                         made.gnupg->path("out"), "--decrypt", box.path("m.gpg")});
    std::string const base = row.base;
    bool const signedMessage = base == "zip.gpg" || base == "zlib.gpg" || row.shared;
    // gpg reads the data when it ends well, or when it decrypted the data
    // with a sound integrity code and only complains of what follows it
    // (NODATA for stray bytes after the last packet, as the changed end
    // code may leave; which bytes those are varies with the signature).
    auto const said = [&](char const* status) {
        return judged.out.find(std::string("[GNUPG:] ") + status) != std::string::npos;
    };
    bool const gnupgReads = (judged.status == 0 || (said("DECRYPTION_OKAY") && said("GOODMDC"))) &&
                            (!signedMessage || said("GOODSIG"));
    EXPECT_EQ(gnupgReads, row.gnupgReads) << judged.out;

    // The target holds a file of the same name, which only a sound message
    // replaces.
    box.write({.path = "x/f.txt", .content = kKept});
    std::string const key = row.shared ? "-pgppublickey=../signer.pub" : "-pgppublickey=../pub.pgp";
    Case extract{.args = {"-extract", "-overwrite=all", "-passphrase=pw", key,
                          row.fromInput ? "-" : "../m.gpg"},
                 .workdir = "x"};
    if (row.fromInput) extract.input = box.read("m.gpg");
    Outcome const run = box.run(extract);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    if (!row.holds.empty()) {
        EXPECT_TRUE(run.holds(row.holds)) << "missing: " << row.holds << "\n" << run.output;
    }
    EXPECT_FALSE(run.holds("Unexpected error")) << run.output;
    EXPECT_EQ(box.read("x/f.txt"), row.exitCode == 0 ? made.text : kKept) << run.output;
    for (auto const& [path, bytes] : run.filesAfter) {
        if (path.rfind("x/", 0) == 0) {
            EXPECT_EQ(path, "x/f.txt") << run.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, VelborcOpenPGPChecks, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<ChecksRow> const& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
