// PGPCreateArchive: the layers of the message, built by the first item and
// finished by save: the armour, the compressed data packet and the literal
// data packet.
#include <cstring>
#include <string>

#include "archive/options/ArchiveOptions.h"
#include "foundation/fs/QzFileName.h"
#include "foundation/object/QzDate.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/object/QzString.h"
#include "foundation/streams/EOLTranslationStream.h"
#include "openpgp/PGPCreateArchive.h"
#include "openpgp/PGPErrors.h"
#include "openpgp/PGPPacketHeader.h"

namespace {

// Archive option flag: the message is written in ASCII armour.
constexpr unsigned int kArmourOption = 0x40;
constexpr char kArmourBegin[] =
    "-----BEGIN PGP MESSAGE-----\nVersion: KORVANE Tessel 10.0 (UNIX)\n";
constexpr char kArmourEnd[] = "-----END PGP MESSAGE-----\n";
constexpr char kCommentKey[] = "Comment: ";
constexpr std::size_t kCommentWidth = 65;  // comment octets a header line carries
constexpr uint32_t kArmourBuffer = 4096;
constexpr uint32_t kUtf8 = 65001;

constexpr unsigned char kCompressedHeader = 0xC8;  // new format, tag 8
constexpr unsigned char kLiteralHeader = 0xCB;     // new format, tag 11
constexpr uint32_t kChunk = 4096;
// The level of deflate where a method a message cannot carry was asked.
constexpr uint16_t kDeflateLevel = 9;
constexpr uint32_t kCompressBuffer = 32768;
// RFC 1950 header of deflate data with a 32 KiB window; its level field
// (the highest) only informs, whatever level compressed the data.
constexpr unsigned char kZlibHeader[] = {0x78, 0xDA};
constexpr uint32_t kLongestName = 255;  // the literal header's one-octet length
constexpr unsigned int kTarNameStem = 251;

void writeAll(QzStream* out, void const* data, uint32_t count) {
    if (out->write(data, count) < count) throw QzException(QzErr::ShortWrite);
}

// The comment's UTF-8 octets as armour header lines of up to 65 octets:
// TAB, LF, CR and CR LF become one space each, and such spaces are cut
// from the end of a line; a line that lost any starts the next with one.
std::string foldComment(unsigned char const* text, uint32_t size) {
    std::string lines;
    std::string line;
    std::size_t soft = 0;  // trailing spaces of line that came from TAB, LF or CR
    auto const emit = [&](bool carry) {
        std::size_t const kept = line.size() - soft;
        bool const cut = kept < line.size();
        if (kept > 0) {
            lines += kCommentKey;
            lines.append(line, 0, kept);
            lines += '\n';
        }
        line.clear();
        soft = 0;
        if (carry && cut) {
            line.push_back(' ');
            soft = 1;
        }
    };
    for (uint32_t i = 0; i < size; ++i) {
        unsigned char const c = text[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
            line += ' ';
            ++soft;
        } else {
            line += static_cast<char>(c);
            soft = 0;
        }
        if (line.size() == kCommentWidth) emit(true);
    }
    emit(false);
    return lines;
}

}  // namespace

void PGPCreateArchive::initPGP(QzArchiveContext* context, wchar_t const* name,
                               Qz_CONTENT_TYPE contentType, QzCompressMethod const& method,
                               QzItemOptions* itemOptions) {
    if (pgpStarted) return;
    // Set first: a failure further on does not make a later item build
    // the layers again.
    pgpStarted = true;
    if (!getOptions() || !getOutput()) throw QzException(QzErr::MissingObject);
    wchar_t const* const comment = getComment();
    bool const hasComment = comment && *comment;
    armoured = (getOptions()->getFlags() & kArmourOption) || hasComment;
    QzStream* current = getOutput();
    if (armoured) {
        writeArmourHeader(hasComment ? comment : nullptr);
        armourStream =
            qzCreateEncodeStream(getOutput(), Qz_ENCODE_ARMOR, Qz_EOL_UNIX, kArmourBuffer);
        current = armourStream.get();
    }
    setupEncryption(context, current, itemOptions);
    current = encryptedStreamBegin(current);
    PGPCompression const& algorithm = qzPGPCompressionFor(method);
    // The method's own level where the message carries the method.
    uint16_t const level =
        algorithm.method == method.getMethodID() ? method.getLevel() : kDeflateLevel;
    makeCompressedStream(current, algorithm, level);
    signedStreamBegin(compressedInput.get());
    literalPacket = makeLiteralStream(compressedInput.get(), name, contentType);
    literalInput = QzPtr<QzStream>(literalPacket.get());
    if (signerKey) {
        signatureHash = HashStream::create(getSession(), literalPacket.get(), signatureHashId);
        if (!signatureHash) throw QzException(QzErr::MissingObject);
        literalInput = QzPtr<QzStream>(signatureHash.get());
    }
}

void PGPCreateArchive::writeArmourHeader(wchar_t const* comment) {
    std::string header(kArmourBegin);
    if (comment) {
        QzBuffer utf8;
        unsigned int count = 0;
        qzUnicode2Code(utf8, comment, QZ_COUNT_ALL, &count, kUtf8);
        header += foldComment(utf8.getData(), count);
    }
    header += '\n';
    writeAll(getOutput(), header.data(), static_cast<uint32_t>(header.size()));
}

void PGPCreateArchive::makeCompressedStream(QzStream* out, PGPCompression const& algorithm,
                                            uint16_t level) {
    if (!out) throw QzException(QzErr::MissingObject);
    compression = &algorithm;
    writeAll(out, &kCompressedHeader, 1);
    compressedPacket = SegmentedStream::create(out, kChunk, true);
    writeAll(compressedPacket.get(), &algorithm.algorithm, 1);
    if (algorithm.zlibFraming) writeAll(compressedPacket.get(), kZlibHeader, sizeof kZlibHeader);
    if (algorithm.method == Qz_COMPRESS_STORE) {
        compressor = CompressStream::create(compressedPacket.get(), true,
                                            QzCodecSetup{.id = Qz_COMPRESS_STORE});
    } else {
        compressor = qzCreateCompressStreamEx(getSession(), compressedPacket.get(), true,
                                              algorithm.method, level, 0, kCompressBuffer);
    }
    if (!compressor) throw QzException(QzErr::MissingObject);
    compressedInput = QzPtr<QzStream>(compressor.get());
    if (algorithm.zlibFraming) {
        zlibCheck = HashStream::create(getSession(), compressor.get(), QzHashId::Adler32);
        if (!zlibCheck) throw QzException(QzErr::MissingObject);
        compressedInput = QzPtr<QzStream>(zlibCheck.get());
    }
}

QzPtr<SegmentedStream> PGPCreateArchive::makeLiteralStream(QzStream* out, wchar_t const* name,
                                                           Qz_CONTENT_TYPE contentType) {
    if (!out) throw QzException(QzErr::MissingObject);
    QzString fileName;
    if (name && *name) fileName = QzString(qzFileNameFindName(name));
    if (fileName.isEmpty()) {
        // No item name: the tar name of the archive being written.
        QzStat archive;
        archive.setUsageMask(0xFFFF);
        getStat(&archive);
        if ((archive.getUsageMask() & QzStatMask::Name) && !archive.getName().isEmpty()) {
            QzString const last(qzFileNameFindName(archive.getName().c_str()));
            int const dot = QzString::lastIndexOf(last.c_str(), L'.');
            QzString stem;
            last.mid(stem, 0, dot < 0 ? QZ_COUNT_ALL : static_cast<unsigned int>(dot));
            stem.truncate(kTarNameStem);
            fileName = stem.append(L".tar");
        } else {
            fileName = QzString(L"archive.tar");
        }
    }
    QzBuffer utf8;
    unsigned int nameLength = 0;
    qzUnicode2Code(utf8, fileName.c_str(), QZ_COUNT_ALL, &nameLength, kUtf8);
    if (nameLength > kLongestName) throw QzException(QzErr::InvalidArgument);

    writeAll(out, &kLiteralHeader, 1);
    QzPtr<SegmentedStream> packet = SegmentedStream::create(out, kChunk, true);
    unsigned char header[2 + kLongestName + 4];
    header[0] = contentType == Qz_CONTENT_TEXT ? 't' : 'b';
    header[1] = static_cast<unsigned char>(nameLength);
    if (nameLength) std::memcpy(header + 2, utf8.getData(), nameLength);
    // The time the packet is begun, not a date of the file.
    qzPGPStore32(header + 2 + nameLength,
                 static_cast<uint32_t>(QzDate::currentTime().getStdTime64()));
    writeAll(packet.get(), header, 2 + nameLength + 4);
    return packet;
}

void PGPCreateArchive::finishLayers() {
    if (literalPacket && !literalPacket->isFinished()) literalPacket->close();
    signedStreamEnd(compressedInput.get());
    compressor->close();
    if (item) {
        item->setSize(compressor->getNormalBytes());
        item->setCompressSize(compressor->getCompressBytes());
    }
    if (zlibCheck) {
        QzBuffer adler;
        zlibCheck->getHash(QzHashId::Adler32)->getHashValue(adler);
        writeAll(compressedPacket.get(), adler.getData(), adler.getSize());
    }
    compressedPacket->close();
    encryptedStreamEnd();
    if (armoured) {
        armourStream->close();
        writeAll(getOutput(), kArmourEnd, sizeof kArmourEnd - 1);
    }
}
