/*
 * Reads and writes act on one std::string held through a shared_ptr, so a write or setSize through
 * one stream shows at once in its clones. Outside code starts with create, since the constructor
 * is private, and clone then passes the same string on. read, write and seek first go through
 * requireOpen, which throws NotOpen once close has set the mark; setSize, getStat and clone do not
 * ask.
 */
#pragma once
// ByteStream: a stream over shared bytes with a position of its own, for
// tests that need a stream which can be made unseekable or uncloneable and
// that records whether it was closed. A clone shares the data, not the
// position or the closed mark.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/object/QzErrors.h"
#include "foundation/object/QzObjBase.h"
#include "foundation/streams/QzStream.h"

namespace testsupport {

class ByteStream final : public QzImplements<QzStream> {
  public:
    static QzPtr<ByteStream> create(std::string bytes = {}, bool seekable = true,
                                    bool cloneable = true) {
        return QzPtr<ByteStream>(
            new ByteStream(std::make_shared<std::string>(std::move(bytes)), seekable, cloneable));
    }

    std::string const& bytes() const { return *data; }
    bool wasClosed() const { return closed; }

    void* getInterface(unsigned int id) override {
        return id == QzIid::Stream ? static_cast<QzStream*>(this) : nullptr;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        requireOpen();
        // A seek or a shrinking setSize can leave the position past the end; returning here keeps
        // the unsigned subtraction below from wrapping.
        if (position >= data->size()) return 0;
        uint32_t const n =
            static_cast<uint32_t>(std::min<uint64_t>(count, data->size() - position));
        data->copy(static_cast<char*>(buffer), n, position);
        position += n;
        return n;
    }
    uint32_t write(void const* bytes, uint32_t count) override {
        requireOpen();
        // Writing past the end fills the gap with zero bytes: with 3 bytes held and position 5,
        // writing 2 resizes to 7, and bytes 3 and 4 are zero.
        if (data->size() < position + count) data->resize(position + count);
        data->replace(position, count, static_cast<char const*>(bytes), count);
        position += count;
        return count;
    }
    void flush() override {}
    uint64_t seek(int64_t offset, Qz_SEEK_DIR origin, uint32_t) override {
        requireOpen();
        int64_t base = origin == Qz_SEEK_BEGIN     ? 0
                       : origin == Qz_SEEK_CURRENT ? static_cast<int64_t>(position)
                                                   : static_cast<int64_t>(data->size());
        // Even an unseekable stream answers a seek by 0 from the current position, so callers can
        // still ask where it stands.
        if (!seekable && !(origin == Qz_SEEK_CURRENT && offset == 0))
            throw QzException(QzErr::SeekNotPossible);
        int64_t const to = base + offset;
        // Only a target before the start is refused; one past the end is kept. With 10 bytes, -4
        // from the end gives 6, while -11 throws.
        if (to < 0) throw QzException(QzErr::SeekNotPossible);
        position = static_cast<uint64_t>(to);
        return position;
    }
    uint32_t getSegment() override { return 0; }
    uint32_t getSegmentCount() override { return 1; }
    bool isOpen() override { return !closed; }
    QzPtr<QzStream> clone() override {
        if (!cloneable) return {};
        QzPtr<ByteStream> copy(new ByteStream(data, seekable, cloneable));
        // The position is copied once and then moves separately; closed starts false, even when
        // this stream is closed.
        copy->position = position;
        return QzPtr<QzStream>(copy.get());
    }
    void close() override { closed = true; }
    bool setSize(uint64_t size) override {
        // The position stays put, here and in clones.
        data->resize(size);
        return true;
    }
    Qz_STREAM_STATE getStat(QzStat* stat) override {
        if (stat) {
            stat->setUsageMask(0);
            stat->setSize(data->size());
        }
        Qz_STREAM_STATE bits = Qz_STREAM_READ | Qz_STREAM_WRITE;
        if (seekable) bits |= Qz_STREAM_POSITION | Qz_STREAM_SEEK;
        return bits;
    }
    bool reserve(uint32_t, uint32_t) override { return false; }
    void copyTo(QzStream* target, uint64_t count, uint64_t* bytesRead,
                uint64_t* bytesWritten) override {
        qzStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

  private:
    ByteStream(std::shared_ptr<std::string> shared, bool canSeek, bool canClone)
        : data(std::move(shared)), seekable(canSeek), cloneable(canClone) {}
    ~ByteStream() override = default;
    void requireOpen() const {
        if (closed) throw QzException(QzErr::NotOpen);
    }

    std::shared_ptr<std::string> data;
    uint64_t position = 0;
    bool seekable;
    bool cloneable;
    bool closed = false;
};

}  // namespace testsupport
