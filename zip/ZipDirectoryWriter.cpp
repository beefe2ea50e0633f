// The directory writer: the archive extra data record with the archive-wide
// certificate fields where the directory is compressed or encrypted, then
// the central header of every entry, packed into one buffer and written in
// blocks, each header kept inside one segment when the output is a volume
// set; and the end-record values of a compressed or encrypted directory.
//
// Invariants:
// - the archive-wide fields stand in exactly one place: the archive extra
//   data record of a compressed or encrypted directory, else the first
//   central header, from which they are taken out again once it is written;
// - an entry's central position is that of its own header as written (a
//   compressed or encrypted directory: its offset inside the plain
//   directory), so that a reader over the new archive finds each header;
// - a header is never divided between two segments: its room is asked of
//   the current segment before it joins the buffer, and the buffer is
//   written out first where it cannot be given there.
#include "zip/ZipDirectoryWriter.h"

#include <memory>
#include <new>

#include "archive/options/ArchiveOptions.h"
#include "crypto/CryptoMethod.h"
#include "foundation/object/QzErrors.h"
#include "foundation/object/QzException.h"
#include "foundation/streams/HashStream.h"
#include "zip/ZipCentralDirEnd.h"
#include "zip/ZipCreateArchive.h"

namespace {

// Headers are packed into a buffer of this size before they are written; a
// header larger than it (very large extra fields) goes out on its own.
constexpr uint32_t kBufferSize = 65536;
constexpr unsigned int kCentralPosition = 0x1000;
constexpr uint16_t kCentralSignatureField = 0x0016;
// How a certificate is copied into the signer store.
constexpr unsigned int kStoreCopy = 6;

// Central headers packed into one buffer and written in blocks. running is
// the output offset at which the buffer's first byte will stand.
class HeaderPacker {
  public:
    HeaderPacker(QzStream* stream, bool reserve, uint64_t running)
        : stream(stream), reserve(reserve), running(running) {
        buffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer) throw QzException(QzErr::OutOfMemory);
    }

    // entry's header of size bytes, laid out into header, joins the output;
    // the offset it stands at.
    uint64_t put(ZipArchiveItem& entry, ZipArchiveItem::HeaderInfo const& header, uint32_t size) {
        bool fitsHere = uint64_t{pending} + size <= kBufferSize;
        if (fitsHere && reserve) fitsHere = stream->reserve(size, 0);
        if (!fitsHere) {
            flush();
            if (reserve) {
                // Opens the next segment when the current one is full, so no
                // header is divided between two.
                if (!stream->reserve(size, 1)) throw QzException(QzErr::ShortWrite);
                running = stream->tell() - size;
            }
        }
        if (size <= kBufferSize) {
            uint64_t const at = running + pending;
            entry.writeCentralHeader(buffer.get() + pending, header);
            pending += size;
            return at;
        }
        // Only a header with very large extra fields gets a buffer of its
        // own; pending is 0 here.
        std::unique_ptr<unsigned char[]> own(new (std::nothrow) unsigned char[size]);
        if (!own) throw QzException(QzErr::OutOfMemory);
        entry.writeCentralHeader(own.get(), header);
        if (reserve) stream->seek(static_cast<int64_t>(running), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        uint64_t const at = running;
        writeOut(own.get(), size);
        running = stream->tell();
        return at;
    }

    void flush() {
        if (pending == 0) return;
        if (reserve) stream->seek(static_cast<int64_t>(running), Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT);
        writeOut(buffer.get(), pending);
        running += pending;
        pending = 0;
    }

  private:
    void writeOut(void const* data, uint32_t size) {
        if (stream->write(data, size) != size) throw QzException(QzErr::ShortWrite);
    }

    QzStream* stream;
    bool const reserve;
    uint64_t running;
    std::unique_ptr<unsigned char[]> buffer;
    uint32_t pending = 0;
};

// The central record and the signer store into the first header of a plain
// directory or the archive extra data record of another (ZipArchiveItem or
// ZipCentralExtraData).
template <class Target>
void addArchiveFields(Target& target, ZipDirectoryFields const& fields) {
    if (!fields.centralRecord.isEmpty())
        target.addExtraField(kCentralSignatureField, fields.centralRecord.getData(),
                             fields.centralRecord.getSize());
    if (!fields.signerStore.isEmpty())
        target.addExtraField(kZipSignerStoreField, fields.signerStore.getData(),
                             fields.signerStore.getSize());
}

}  // namespace

ZipDirectoryStack::~ZipDirectoryStack() {
    if (gate) gate->cut();
}

QzStream* ZipDirectoryStack::top(QzStream* output) const {
    if (compressor) return compressor.get();
    if (cipher) return cipher.get();
    return output;
}

void ZipDirectoryWriter::joinSourceSigners(ZipSignState& state,
                                           std::vector<QzCertificateStorePtr> const& sources) {
    for (QzCertificateStorePtr const& source : sources) {
        if (!source) continue;
        if (!state.signerStore) {
            state.signerStore = source;
            continue;
        }
        QzCertificateIteratorPtr each = source->getIterator(0);
        while (QzCertificatePtr certificate = each ? each->next() : QzCertificatePtr())
            state.signerStore->add(certificate.get(), kStoreCopy, nullptr);
    }
}

QzBuffer ZipDirectoryWriter::storeField(QzCertificateStore* store) {
    QzBuffer field;
    if (!store) return field;
    auto* persist = qzQuery<QzPersistMemory>(store);
    if (!persist) throw QzException(QzErr::MissingObject);
    uint32_t const size = persist->sizeMax(0);
    auto* const data = static_cast<unsigned char*>(field.allocate(size + 2, true));
    data[0] = 1;
    data[1] = 0;
    uint32_t const saved = persist->save(data + 2, size, 0);
    if (saved > size) throw QzException(QzErr::InvalidArgument);
    return field;
}

uint64_t ZipDirectoryWriter::writeExtraRecord(QzStream* stream, ZipCentralExtraData& extra,
                                              ZipDirectoryFields const& fields, unsigned int mode) {
    bool const plain = (mode & (kCompressed | kEncrypted)) == 0;
    if (plain) {
        if (extra.sizeMax(0) == 0) return 0;
        // A record carried over from the source archive stands in front of
        // a plain directory as it stood in the source's, inside the
        // directory, where the reader takes it.
        uint32_t const expected = ZipCentralExtraData::kHeadSize + extra.getExtraSize();
        bool const reserve = (mode & kReserve) != 0;
        if (reserve && !stream->reserve(expected, 1)) throw QzException(QzErr::ShortWrite);
        if (reserve)
            stream->seek(-static_cast<int64_t>(expected), Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT);
        uint32_t const written = extra.write(stream);
        if (written != expected) throw QzException(QzErr::ShortWrite);
        return written;
    }
    // The archive-wide fields join the record only while it is written.
    if ((mode & kEncrypted) && !fields.recipientStore.isEmpty())
        extra.addExtraField(kZipRecipientStoreField, fields.recipientStore.getData(),
                            fields.recipientStore.getSize());
    addArchiveFields(extra, fields);
    if (extra.sizeMax(0) == 0) return 0;
    uint32_t const expected = ZipCentralExtraData::kHeadSize + extra.getExtraSize();
    uint32_t const written = extra.write(stream);
    if (written != expected) throw QzException(QzErr::ShortWrite);
    extra.delExtraField(kCentralSignatureField);
    extra.delExtraField(kZipSignerStoreField);
    extra.delExtraField(kZipRecipientStoreField);
    return written;
}

uint64_t ZipDirectoryWriter::write(QzStream* stream, QzIterator& items, ZipCentralExtraData& extra,
                                   ZipDirectoryFields const& fields, unsigned int segment,
                                   uint64_t offset, unsigned long long& itemCount,
                                   unsigned long long& segmentItemCount, unsigned int mode) {
    if (!stream) throw QzException(QzErr::InvalidArgument);
    bool const plain = (mode & (kCompressed | kEncrypted)) == 0;
    uint64_t total = writeExtraRecord(stream, extra, fields, mode);
    HeaderPacker packer(stream, (mode & kReserve) != 0, offset + total);

    uint64_t const expectedCount = itemCount;
    uint64_t count = 0;
    uint32_t lastSegment = segment;
    items.reset();
    while (items.hasNext()) {
        auto* const entry = qzQuery<ZipArchiveItem>(items.next());
        if (!entry) continue;
        ++count;
        bool const first = plain && count == 1;
        if (first) addArchiveFields(*entry, fields);
        ZipArchiveItem::HeaderInfo header;
        uint32_t const size = entry->getCentralHeaderSize(header, layout.extraSelection,
                                                          layout.headerFlags, layout.nameCodePage);
        uint64_t const headerOffset = packer.put(*entry, header, size);
        if (first) {
            entry->delExtraField(kZipSignerStoreField);
            entry->delExtraField(kCentralSignatureField);
        }

        if (plain) {
            uint32_t const here = stream->getSegment();
            segmentItemCount = here == lastSegment ? segmentItemCount + 1 : 1;
            lastSegment = here;
            entry->setStreamPosition(headerOffset, here, kCentralPosition);
        } else {
            entry->setStreamPosition(total, 0, kCentralPosition);
        }
        total += size;

        if (layout.context &&
            layout.context->notifyProgress(layout.reporter, entry, Qz_PROGRESS_DIR_SAVE, nullptr,
                                           count, expectedCount) == QzErr::Aborted)
            throw QzException(QzErr::Aborted);
    }
    packer.flush();
    itemCount = count;
    return total;
}

uint64_t ZipDirectoryWriter::closeStack(ZipDirectoryStack& stack, uint64_t plainSize) {
    if (!stack.gate) return plainSize;
    if (stack.compressor) stack.compressor->close();
    // The cipher's last block, padding and MAC trailer.
    if (stack.cipher) stack.cipher->flush();
    return stack.gate->bytesPassed();
}

void ZipDirectoryWriter::describe(ZipCentralDirEnd& end, ArchiveOptions& options,
                                  ZipDirectoryStack const& stack, QzObject* method,
                                  HashStream* hashed, uint64_t storedSize, uint64_t plainSize) {
    if (stack.gate)
        end.setCompressInfo(
            stack.compressor ? static_cast<uint16_t>(stack.compressor->getCompressMethodID()) : 0,
            storedSize, plainSize);
    if (stack.cipher) {
        unsigned int bits = 0;
        unsigned int flags = 0;
        Qz_ENCRYPT_METHOD const algorithm = options.getEncryptMethod(&bits, &flags);
        end.setEncryptInfo(static_cast<uint16_t>(algorithm), static_cast<uint16_t>(bits),
                           static_cast<uint16_t>(flags));
        auto* const file = dynamic_cast<CryptoMethod*>(method);
        if (!file) throw QzException(QzErr::MissingObject);
        auto const needed = static_cast<uint16_t>(file->versionToExtract());
        if (needed > end.getVersionToExtract()) end.setVersionToExtract(needed);
    }
    if (stack.hashId == 0) return;
    if (QzHashPtr const hash = hashed->getHash(stack.hashId)) {
        QzBuffer value;
        hash->getHashValue(value);
        end.setHashData(stack.hashId, value.getData(), value.getSize());
    }
}

void ZipDirectoryWriter::writeEnd(QzStream* output, ZipCentralDirEnd& end, wchar_t const* comment,
                                  ZipDirectoryFacts const& facts, ArchiveOptions& options,
                                  ZipDirectoryStack const& stack, QzObject* method,
                                  HashStream* hashed, bool reserve) {
    end.setComment(comment);
    end.setItemCount(facts.itemCount);
    end.setSegmentItemCount(facts.segmentItemCount);
    end.setDirectoryOffset(facts.offset);
    end.setDirectorySegment(facts.segment);
    end.setDirectorySize(facts.storedSize);
    describe(end, options, stack, method, hashed, facts.storedSize, facts.plainSize);
    end.write(output, reserve);
}
