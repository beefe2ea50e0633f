/*
 * Checks the two descriptor streams, SelectStream and BlockStream, against real FIFOs, socket
 * pairs and packet sockets. The usual path is that makeChannel builds two connected ends, a Peer
 * thread drives one with plain system calls, and the stream under test takes over the other end's
 * descriptor and closes it. Helpers then compare the bytes, the count still queued in the kernel,
 * the CPU time spent waiting and the error raised. Ownership of a descriptor moves by Fd::release,
 * so a test that needs the number later must note it before the stream is created. SIGPIPE,
 * SIGALRM, the interval timer and the descriptor limit belong to the whole process, so scope
 * objects and a fixture change them and put them back.
 */
#include "foundation/fs/SelectStream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/fs/FileSystem.h"
#include "foundation/streams/MemoryStream.h"
#include "foundation/streams/QzStream.h"
#include "tests/support/ErrorCodes.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using testsupport::fileErrorOf;
using testsupport::NoThrow;
using testsupport::TempFolder;
using testsupport::throwsCode;

// What fpathconf(_PC_PIPE_BUF) answers on Linux for every descriptor.
constexpr uint32_t kPipeBuffer = PIPE_BUF;

// Reproducible test bytes in which a lost, doubled or shifted piece shows up. The term i * 31
// alone would repeat after 256 bytes; i / 251 breaks that. With seed 1, byte 0 is 1, byte 1 is 32,
// and byte 256 is 7936 + 1 + 1, cut to 2 instead of 1 again.
Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 31 + seed + i / 251);
    return out;
}

Bytes concat(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An owned descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    // The source is left at -1, so exactly one of the two objects closes the descriptor.
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    // Closes what this object held before taking the new one. Moving an object onto itself keeps
    // the descriptor: the exchange has already set fd to -1 when reset looks at it.
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd; }
    // Hands the descriptor to a stream that closes it.
    int release() { return std::exchange(fd, -1); }
    // Without an argument this closes and leaves the object empty. The value passed in must not be
    // the descriptor already held, since that one is closed first.
    void reset(int value = -1) {
        if (fd >= 0) ::close(fd);
        fd = value;
    }

  private:
    int fd = -1;
};

// CPU time of the calling thread, system time included.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// F_GETFD fails on a number that is not open. Numbers are reused, so the answer speaks for an
// earlier descriptor only if nothing was opened since it was closed.
bool isOpenDescriptor(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// Bytes queued for reading at fd, or -1 if the system cannot tell. Asked on the stream's own end
// it shows how much the stream has taken; asked on the peer's end, how much the stream has sent.
int unreadBytes(int fd) {
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

// The ASSERT macros need a function returning void, and they leave only this helper: after a
// failure here the calling test goes on.
void setNonBlocking(int fd, bool on) {
    int const flags = fcntl(fd, F_GETFL);
    ASSERT_NE(flags, -1);
    ASSERT_EQ(fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)), 0);
}

// The peer side's own blocking I/O, independent of the code under test.
void writeAll(int fd, Bytes const& data) {
    // Loops because a write may accept only part of the data. EAGAIN waits in poll without a time
    // limit, EINTR simply tries again, and anything else, a return of 0 included, throws. Within a
    // Peer that exception ends up in its failure text.
    size_t done = 0;
    while (done < data.size()) {
        ssize_t const n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (!(n < 0 && errno == EINTR)) {
            throw std::runtime_error("peer write failed");
        }
    }
}

// Reads until the end of the data, piece bytes at a time, pausing every
// eighth read when pause is given.
Bytes readToEnd(int fd, size_t piece = 65536, std::chrono::microseconds pause = 0us) {
    // The end is reported only once every descriptor for the writing side is closed, so a test
    // must close its stream before it joins a peer that runs this.
    Bytes out;
    Bytes buf(piece);
    for (unsigned reads = 1;; ++reads) {
        ssize_t const n = ::read(fd, buf.data(), buf.size());
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            throw std::runtime_error("peer read failed");
        }
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        // With pieces of 1000 bytes and a pause of 1000 us, 256 KiB take at least 263 reads and so
        // 32 pauses, which keeps the writer's buffer full for much of the transfer.
        if (pause.count() != 0 && reads % 8 == 0) std::this_thread::sleep_for(pause);
    }
}

// The record sizes a SOCK_SEQPACKET peer receives until the end.
std::vector<size_t> recordSizes(int fd, Bytes& all) {
    // On a packet socket one recv returns one record, so each size is the size of one system write
    // at the other end. The buffer of 131072 bytes must stay larger than the largest block tested,
    // because recv cuts a longer record off and drops its rest.
    std::vector<size_t> sizes;
    Bytes buf(1 << 17);
    for (;;) {
        ssize_t const n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n == 0) return sizes;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("peer recv failed");
        }
        sizes.push_back(static_cast<size_t>(n));
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
}

// A thread for the other end. It blocks SIGALRM, so that the timer signals
// of the interruption tests go to the thread under test.
class Peer {
  public:
    // A new thread inherits the signal mask of its creator. SIGALRM is therefore blocked before
    // the thread starts and the old mask restored after, which leaves no moment in which the new
    // thread could take the signal.
    explicit Peer(std::function<void()> work) {
        sigset_t block;
        sigset_t old;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        // The thread keeps a pointer to this object, so a Peer has to stay where it was built
        // until it is joined.
        thread = std::thread([this, w = std::move(work)] {
            try {
                w();
            } catch (std::exception const& e) {
                // An exception that left the thread function would end the whole process, so its
                // text is stored for the test to look at.
                failure = e.what();
            }
        });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // Locals die in reverse order. A stream declared after its Peer is gone before this join, so
    // when an ASSERT leaves the test early the peer meets a closed channel instead of waiting for
    // ever. Data the peer's work captures by reference must be declared before the Peer.
    ~Peer() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    // Empty when the work ended normally. The thread writes it without a lock, so read it only
    // after join.
    std::string failure;

  private:
    std::thread thread;
};

enum class Kind { Fifo, Socket };

char const* kindName(Kind k) {
    return k == Kind::Fifo ? "fifo" : "socket";
}

// Two connected descriptors: streamEnd for the stream under test, peerEnd
// for the other side. A FIFO carries data one way (toStream says which); a
// socket pair both ways.
struct Channel {
    Fd streamEnd;
    Fd peerEnd;
    // Null for a socket pair, which has no name in the file system.
    std::unique_ptr<TempFolder> folder;  // holds the FIFO
};

// Throws if the channel cannot be built, since a function that returns a value cannot use the
// ASSERT macros. toStream has no effect on a socket pair.
Channel makeChannel(Kind kind, bool toStream) {
    Channel ch;
    if (kind == Kind::Socket) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
        ch.streamEnd.reset(sv[0]);
        ch.peerEnd.reset(sv[1]);
        return ch;
    }
    ch.folder = std::make_unique<TempFolder>("qzsel-");
    std::string const path = ch.folder->root + "/fifo";
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // The read end opens at once without blocking; the write end then finds
    // a reader. The read end is made blocking again afterwards.
    Fd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    Fd writer(::open(path.c_str(), O_WRONLY));
    if (reader.get() < 0 || writer.get() < 0) throw std::runtime_error("open fifo");
    int const flags = fcntl(reader.get(), F_GETFL);
    fcntl(reader.get(), F_SETFL, flags & ~O_NONBLOCK);
    // With toStream the stream under test gets the reading end and the peer the writing end;
    // otherwise the other way round.
    ch.streamEnd = toStream ? std::move(reader) : std::move(writer);
    ch.peerEnd = toStream ? std::move(writer) : std::move(reader);
    return ch;
}

// Fills the pipe or socket buffer behind fd until it takes no more.
void fillUp(int fd) {
    // Non-blocking mode lets the last write fail with EAGAIN where it would otherwise wait for
    // ever, as nobody is reading.
    setNonBlocking(fd, true);
    Bytes chunk(4096, 0x55);
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // Back to blocking: a stream that wrote without first waiting for room would now hang, so a
    // timeout shows that it does wait.
    setNonBlocking(fd, false);
}

// Lets SIGPIPE through as EPIPE for the life of the scope.
class IgnoreSigpipe {
  public:
    // The disposition belongs to the process, so it covers the Peer threads as well, whose failed
    // writes then return an error instead of ending the test program.
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &old, nullptr); }

  private:
    struct sigaction old {};
};

// SIGALRM every 5 ms through a handler installed without SA_RESTART, so that
// blocking calls of this thread fail with EINTR.
class AlarmStorm {
  public:
    // The handler, the timer and the counter are shared by the whole process, so only one storm
    // may exist at a time. The counter is cleared before the first signal can arrive.
    AlarmStorm() {
        hits = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { hits.fetch_add(1); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &old);
        // Both values are 5000 us: the first pair is the repeat interval, the second the delay
        // before the first signal. A zero delay would leave the timer off.
        itimerval every{{0, 5000}, {0, 5000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~AlarmStorm() {
        // A zeroed value switches the timer off. This comes first, because an alarm arriving after
        // the old handler is back could end the process.
        itimerval stop{};
        setitimer(ITIMER_REAL, &stop, nullptr);
        // Ignoring discards a signal still pending before the old handler
        // comes back.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGALRM, &ignore, nullptr);
        sigaction(SIGALRM, &old, nullptr);
    }
    // Static because a signal handler receives no object pointer, and atomic because it is changed
    // in the handler while the test reads it.
    static inline std::atomic<int> hits{0};

  private:
    struct sigaction old {};
};

// Runs f, which must fail with a timeout, and measures how long that took. The bounds fit streams
// created with a timeout of 1: at least 0.95 s, so the stream did wait, and below 30 s, which
// leaves room for a slow machine. The system error repeats the timeout code, as no errno belongs
// to it.
void expectTimeout(std::function<void()> const& f) {
    Clock::time_point const start = Clock::now();
    QzFileException const e = fileErrorOf(f, NoThrow::Fails);
    double const waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(e.code, QzErr::WaitTimeout);
    EXPECT_EQ(e.getSystemError(), QzErr::WaitTimeout);
    wchar_t const* const name = e.getFileName();
    EXPECT_TRUE(!name || !*name) << "no file name";
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 30.0);
}

// Takes the descriptor out of fd, so fd.get() is -1 afterwards, and gives it to a stream that owns
// it.
QzPtr<QzStream> selectStream(Fd& fd, uint16_t timeout = 0, bool readAhead = false,
                             bool isSocket = false) {
    // The order differs from this helper's own parameters: create takes isSocket before readAhead.
    // Both are bool, so a mix-up would compile.
    return SelectStream::create(fd.release(), timeout, isSocket, readAhead, true);
}

// ---- SelectStream: reading ------------------------------------------------

TEST(SelectStreamReadTest, ReadsUntilTheCountOrTheEnd) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        // Here and in the tests below both settings have to sit through the peer's pauses: 0 does
        // not mean giving up at once.
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " timeout " + std::to_string(timeout));
            Channel ch = makeChannel(kind, true);
            Bytes const data = pattern(15);
            // The number is captured and wrapped again inside the thread because std::function
            // needs a copyable callable and Fd can only be moved. When the work ends, own closes
            // the descriptor, and that is the end of the data the stream sees.
            Peer peer([&, fd = ch.peerEnd.release()] {
                Fd own(fd);
                writeAll(own.get(), Bytes(data.begin(), data.begin() + 10));
                std::this_thread::sleep_for(50ms);
                writeAll(own.get(), Bytes(data.begin() + 10, data.end()));
            });
            QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
            Bytes got(100);
            // The request for 100 bytes must outlast the pause of 50 ms between 10 and 5 bytes and
            // return 15 only when the peer has closed.
            ASSERT_EQ(s->read(got.data(), 100), 15u);
            got.resize(15);
            EXPECT_EQ(got, data);
            EXPECT_EQ(s->tell(), 15u);
            EXPECT_EQ(s->read(got.data(), 10), 0u);
            // A null stat is allowed; the mode flags come back as the return value.
            EXPECT_EQ(s->getStat(nullptr), Qz_STREAM_READ | Qz_STREAM_WRITE);
        }
    }
}

TEST(SelectStreamReadTest, MoreThanOnePipeBufferInOneRead) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    Channel ch = makeChannel(Kind::Fifo, true);
    // More than a Linux pipe holds by default (65536 bytes), so one read call has to be put
    // together from many system reads while the peer is still writing.
    Bytes const data = pattern(300000, 7);
    Peer peer([&, fd = ch.peerEnd.release()] {
        Fd own(fd);
        writeAll(own.get(), data);
    });
    QzPtr<QzStream> s = selectStream(ch.streamEnd, 5);
    Bytes got(data.size());
    ASSERT_EQ(s->read(got.data(), static_cast<uint32_t>(got.size())), data.size());
    EXPECT_EQ(got, data);
}

// The socket holds more than a pipe buffer, so what the stream took out of
// it shows how much each system read moved.
TEST(SelectStreamReadTest, ReadAheadFetchesOnePipeBufferAndHandsItOutFirst) {
    Channel ch = makeChannel(Kind::Socket, true);
    Bytes const data = pattern(5000, 3);
    // All data is queued and the peer closed before the stream exists, so the counts of unread
    // bytes below do not depend on timing.
    writeAll(ch.peerEnd.get(), data);
    ch.peerEnd.reset();
    int const watched = ch.streamEnd.get();
    QzPtr<QzStream> s = selectStream(ch.streamEnd, 0, true);

    Bytes got(4);
    ASSERT_EQ(s->read(got.data(), 4), 4u);
    // Four bytes were asked for and 4096 fetched, which leaves 5000 - 4096 = 904 in the socket.
    EXPECT_EQ(unreadBytes(watched), 5000 - static_cast<int>(kPipeBuffer));
    ASSERT_EQ(s->read(got.data(), 4), 4u);
    EXPECT_EQ(unreadBytes(watched), 5000 - static_cast<int>(kPipeBuffer)) << "no system read";
    EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8), got);
    EXPECT_EQ(s->tell(), 8u);

    // The held bytes and 12 more, fetched as a new piece whose rest is held.
    Bytes big(kPipeBuffer + 4);
    // Of the 4100 bytes wanted, 4096 - 8 = 4088 are held. The missing 12 come from a new fetch
    // that takes the remaining 904, so the socket is empty and 892 bytes stay held.
    ASSERT_EQ(s->read(big.data(), static_cast<uint32_t>(big.size())), big.size());
    EXPECT_EQ(big, Bytes(data.begin() + 8, data.begin() + 8 + big.size()));
    EXPECT_EQ(unreadBytes(watched), 0);

    Bytes rest(1000);
    // 5000 - 8 - 4100 = 892. They come from the held bytes alone, and the request for 1000 ends
    // short because the data ends there.
    uint32_t const left = 5000 - 8 - static_cast<uint32_t>(big.size());
    ASSERT_EQ(s->read(rest.data(), 1000), left);
    rest.resize(left);
    EXPECT_EQ(rest, Bytes(data.end() - left, data.end()));
    EXPECT_EQ(s->read(rest.data(), 1), 0u);
    EXPECT_EQ(s->tell(), 5000u);
}

TEST(SelectStreamReadTest, WithoutReadAheadOnlyTheBytesAskedForAreTaken) {
    Channel ch = makeChannel(Kind::Socket, true);
    writeAll(ch.peerEnd.get(), pattern(5000));
    int const watched = ch.streamEnd.get();
    QzPtr<QzStream> s = selectStream(ch.streamEnd);
    Bytes got(4);
    ASSERT_EQ(s->read(got.data(), 4), 4u);
    // 5000 - 4: bytes not asked for stay in the socket, where another user of the descriptor could
    // still read them.
    EXPECT_EQ(unreadBytes(watched), 4996);
}

TEST(SelectStreamReadTest, ANonBlockingDescriptorWaitsForData) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " timeout " + std::to_string(timeout));
            Channel ch = makeChannel(kind, true);
            // A system read that finds nothing now fails with EAGAIN, which the stream must treat
            // as a reason to wait and not as an error or the end.
            setNonBlocking(ch.streamEnd.get(), true);
            Bytes const data = pattern(100, 9);
            Peer peer([&, fd = ch.peerEnd.release()] {
                Fd own(fd);
                std::this_thread::sleep_for(100ms);
                writeAll(own.get(), data);
            });
            QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
            Bytes got(100);
            // Only the calling thread's CPU time counts, so the peer's work does not blur the
            // check. A loop retrying for the 100 ms would use about 0.1 s and miss the limit of
            // 0.05.
            double const cpu = threadCpuSeconds();
            ASSERT_EQ(s->read(got.data(), 100), 100u);
            EXPECT_EQ(got, data);
            // Waiting, not spinning: the 100 ms before the data cost no CPU.
            EXPECT_LT(threadCpuSeconds() - cpu, 0.05);
        }
    }
}

TEST(SelectStreamReadTest, NobodyWritingTimesOut) {
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        SCOPED_TRACE(kindName(kind));
        Channel ch = makeChannel(kind, true);
        QzPtr<QzStream> s = selectStream(ch.streamEnd, 1);
        Bytes got(10);
        // ch still holds the peer's end open. Were it closed, the read would return 0 for the end
        // of the data and never time out.
        expectTimeout([&] { s->read(got.data(), 10); });
    }
}

// ---- SelectStream: writing ------------------------------------------------

TEST(SelectStreamWriteTest, ASlowReaderInSmallPiecesGetsEveryByte) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " timeout " + std::to_string(timeout));
            Channel ch = makeChannel(kind, false);
            // 256 KiB do not fit into a pipe's default buffer, so the write can finish only while
            // the peer reads.
            Bytes const data = pattern(256 * 1024, 5);
            Bytes received;
            Peer peer([&, fd = ch.peerEnd.release()] {
                Fd own(fd);
                received = readToEnd(own.get(), 1000, 1000us);
            });
            QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
            ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
            EXPECT_EQ(s->tell(), data.size());
            // Closing gives the peer its end of data; without it readToEnd would not return and
            // join would hang.
            s->close();
            peer.join();
            EXPECT_EQ(peer.failure, "");
            EXPECT_EQ(received, data);
        }
    }
}

// The socket's send buffer is far smaller than what is written: the system
// writes accept only part of each piece, or nothing for a while.
TEST(SelectStreamWriteTest, ANonBlockingDescriptorWhoseBufferFillsGetsEveryByte) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " timeout " + std::to_string(timeout));
            Channel ch = makeChannel(kind, false);
            int const small = 4096;
            // On a FIFO this call fails and the result is ignored; there 1 MiB is already far more
            // than the default buffer.
            setsockopt(ch.streamEnd.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            setNonBlocking(ch.streamEnd.get(), true);
            Bytes const data = pattern(1024 * 1024, 11);
            Bytes received;
            Peer peer([&, fd = ch.peerEnd.release()] {
                Fd own(fd);
                // The stream fills the buffer during this pause and then has to wait for room.
                std::this_thread::sleep_for(100ms);
                received = readToEnd(own.get(), 3000);
            });
            QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
            double const cpu = threadCpuSeconds();
            ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
            // Waiting, not spinning, for the 100 ms before the reader starts.
            EXPECT_LT(threadCpuSeconds() - cpu, 0.05);
            s->close();
            peer.join();
            EXPECT_EQ(peer.failure, "");
            EXPECT_EQ(received, data);
        }
    }
}

TEST(SelectStreamWriteTest, NobodyReadingTimesOut) {
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        SCOPED_TRACE(kindName(kind));
        Channel ch = makeChannel(kind, false);
        // Done before selectStream, which empties ch.streamEnd. The peer's end stays open and
        // unread: were it closed, the write would fail with EPIPE instead of timing out.
        fillUp(ch.streamEnd.get());
        QzPtr<QzStream> s = selectStream(ch.streamEnd, 1);
        Bytes const data = pattern(100);
        expectTimeout([&] { s->write(data.data(), 100); });
    }
}

// ---- SelectStream: interrupted calls, high descriptors, errors -------------

TEST(SelectStreamSignalTest, AnInterruptedReadCompletes) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (uint16_t timeout : {0, 5}) {
        SCOPED_TRACE("timeout " + std::to_string(timeout));
        Channel ch = makeChannel(Kind::Fifo, true);
        Bytes const data = pattern(100, 13);
        Peer peer([&, fd = ch.peerEnd.release()] {
            Fd own(fd);
            // At one signal every 5 ms about 40 fall into this wait, before any data has come. The
            // ten pieces that follow, 10 ms apart, let signals also hit a read that already holds
            // part of its bytes.
            std::this_thread::sleep_for(200ms);
            for (size_t i = 0; i < data.size(); i += 10) {
                writeAll(own.get(), Bytes(data.begin() + i, data.begin() + i + 10));
                std::this_thread::sleep_for(10ms);
            }
        });
        QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
        Bytes got(100);
        {
            // Started after the peer, which blocks SIGALRM, and ended before the comparison, so
            // only the stream's read is interrupted.
            AlarmStorm storm;
            ASSERT_EQ(s->read(got.data(), 100), 100u);
            // Shows that the signals really arrived; without them the test would pass without
            // having interrupted anything.
            EXPECT_GT(AlarmStorm::hits.load(), 10);
        }
        EXPECT_EQ(got, data);
    }
}

TEST(SelectStreamSignalTest, AnInterruptedWriteCompletes) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    for (Kind kind : {Kind::Fifo, Kind::Socket}) {
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE(std::string(kindName(kind)) + " timeout " + std::to_string(timeout));
            Channel ch = makeChannel(kind, false);
            Bytes const data = pattern(512 * 1024, 17);
            Bytes received;
            Peer peer([&, fd = ch.peerEnd.release()] {
                Fd own(fd);
                // The write fills the buffer and then waits here under the alarms. Later alarms
                // can strike between the parts of the transfer, where a wrong count would lose or
                // repeat bytes.
                std::this_thread::sleep_for(200ms);
                received = readToEnd(own.get(), 1500, 500us);
            });
            QzPtr<QzStream> s = selectStream(ch.streamEnd, timeout);
            {
                AlarmStorm storm;
                ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
                EXPECT_GT(AlarmStorm::hits.load(), 10);
            }
            s->close();
            peer.join();
            EXPECT_EQ(received, data);
        }
    }
}

// Moves descriptors to numbers above 1023, the last one select could watch.
class SelectStreamHighDescriptorTest : public testing::Test {
  protected:
    // Descriptors 1500 to 1502 need a soft limit above them. It is raised to 1600 when lower, and
    // the test is skipped when the hard limit forbids that.
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (saved.rlim_cur < 1600) {
            if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1600) {
                GTEST_SKIP() << "RLIMIT_NOFILE hard limit below 1600";
            }
            rlimit raised = saved;
            raised.rlim_cur = 1600;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
            // Set only after the limit was really changed, so TearDown, which also runs after a
            // skip, leaves an untouched limit alone.
            restore = true;
        }
    }
    void TearDown() override {
        // Lowering the limit again does not close descriptors already above it.
        if (restore) setrlimit(RLIMIT_NOFILE, &saved);
    }
    // Leaves fd empty and returns the same open file under the new number. dup2 would silently
    // close whatever is open there, hence the check first.
    static Fd moveTo(Fd& fd, int number) {
        EXPECT_FALSE(isOpenDescriptor(number));
        Fd moved(dup2(fd.get(), number));
        // The old number must go: a second descriptor for the same end would keep the channel open
        // after the stream closes its own, and the peer would never see the end.
        fd.reset();
        EXPECT_EQ(moved.get(), number);
        return moved;
    }

    rlimit saved{};
    bool restore = false;
};

TEST_F(SelectStreamHighDescriptorTest, ReadsWritesAndTimesOutAbove1023) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    Channel in = makeChannel(Kind::Fifo, true);
    Channel out = makeChannel(Kind::Fifo, false);
    Fd readEnd = moveTo(in.streamEnd, 1500);
    Fd writeEnd = moveTo(out.streamEnd, 1501);

    Bytes const data = pattern(20000, 19);
    Bytes received;
    Peer writer([&, fd = in.peerEnd.release()] {
        Fd own(fd);
        std::this_thread::sleep_for(50ms);
        writeAll(own.get(), data);
    });
    Peer reader([&, fd = out.peerEnd.release()] {
        Fd own(fd);
        received = readToEnd(own.get(), 700);
    });

    QzPtr<QzStream> r = selectStream(readEnd, 5);
    Bytes got(data.size());
    ASSERT_EQ(r->read(got.data(), static_cast<uint32_t>(got.size())), data.size());
    EXPECT_EQ(got, data);

    QzPtr<QzStream> w = selectStream(writeEnd, 5);
    ASSERT_EQ(w->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    w->close();
    reader.join();
    EXPECT_EQ(received, data);

    // The first peer is finished before the quiet FIFO is made. Nobody writes to that one, and its
    // other end stays open in quiet.
    writer.join();
    Channel quiet = makeChannel(Kind::Fifo, true);
    Fd quietEnd = moveTo(quiet.streamEnd, 1502);
    QzPtr<QzStream> q = selectStream(quietEnd, 1);
    expectTimeout([&] { q->read(got.data(), 1); });
}

TEST(SelectStreamErrorTest, SystemErrorsAreMappedThroughTheFileSystemTable) {
    IgnoreSigpipe sigpipe;
    struct Case {
        char const* name;
        // A function rather than a descriptor, so each one is opened only when its case runs.
        std::function<Fd()> open;
        bool reads;
        uint16_t timeout;
        int error;
    };
    Case const cases[] = {
        {"read of a write-only descriptor", [] { return Fd(::open("/dev/null", O_WRONLY)); }, true,
         5, EBADF},
        {"write of a read-only descriptor", [] { return Fd(::open("/dev/null", O_RDONLY)); }, false,
         5, EBADF},
        {"write to a pipe nobody reads",
         [] {
             int p[2];
             if (pipe(p) != 0) throw std::runtime_error("pipe");
             ::close(p[0]);
             // The reading end is closed already, so the first write fails with EPIPE;
             // IgnoreSigpipe above keeps the signal from ending the process.
             return Fd(p[1]);
         },
         false, 0, EPIPE},
        // poll reports the descriptor invalid at once; the read then says why.
        {"a descriptor that is not open", [] { return Fd(1999); }, true, 5, EBADF},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Fd fd = c.open();
        // The last argument leaves the descriptor with fd, which closes it at the end of the
        // round.
        QzPtr<QzStream> s = SelectStream::create(fd.get(), c.timeout, false, false, false);
        Bytes buf(10, 1);
        QzFileException const e = fileErrorOf(
            [&] {
                if (c.reads) {
                    s->read(buf.data(), 10);
                } else {
                    s->write(buf.data(), 10);
                }
            },
            NoThrow::Fails);
        // The exception carries both values: the program's own code as the file system table maps
        // it, and the plain errno.
        EXPECT_EQ(e.code, FileSystem::lookupError(static_cast<unsigned int>(c.error)));
        EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(c.error));
        // This number was never opened, so the destructor must not try to close it.
        if (fd.get() == 1999) fd.release();
    }
}

// ---- SelectStream: what the stream does not do, closing --------------------

// The operations a descriptor stream refuses or answers trivially, for both
// classes.
TEST(SelectStreamContractTest, SequentialOnly) {
    struct Seek {
        int64_t offset;
        Qz_SEEK_DIR origin;
        uint32_t segment;
    };
    // Even offset 0 is refused from the beginning or the end, and so is naming segment 0 outright,
    // although the stream reports a single segment. Offset 0 from the current position in the
    // current segment is the one combination accepted; it just reports the position.
    Seek const refused[] = {
        {0, Qz_SEEK_BEGIN, Qz_SEGMENT_CURRENT},
        {0, Qz_SEEK_END, Qz_SEGMENT_CURRENT},
        {1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {-1, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT},
        {0, Qz_SEEK_CURRENT, 0},
        {0, Qz_SEEK_CURRENT, Qz_SEGMENT_LAST},
    };
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "BlockStream" : "SelectStream");
        Channel ch = makeChannel(Kind::Socket, true);
        QzPtr<QzStream> s = block ? BlockStream::create(ch.streamEnd.release(), 4, 0, true)
                                  : selectStream(ch.streamEnd);
        Bytes const data = pattern(6);
        // With blocks of 4 bytes the BlockStream has only one full block to send and keeps 2
        // bytes, yet its position must be 6: it counts what the caller handed over.
        ASSERT_EQ(s->write(data.data(), 6), 6u);
        for (Seek const& k : refused) {
            EXPECT_THAT([&] { s->seek(k.offset, k.origin, k.segment); },
                        throwsCode(QzErr::SeekNotPossible));
        }
        EXPECT_EQ(s->seek(0, Qz_SEEK_CURRENT, Qz_SEGMENT_CURRENT), 6u);
        EXPECT_EQ(s->tell(), 6u);
        EXPECT_THAT([&] { s->setSize(10); }, throwsCode(QzErr::OpNotSupported));
        EXPECT_THAT([&] { s->reserve(10, 0); }, throwsCode(QzErr::OpNotSupported));
        EXPECT_FALSE(s->clone());
        EXPECT_EQ(s->getSegment(), 0u);
        EXPECT_EQ(s->getSegmentCount(), 1u);
        s->flush();

        QzStat stat(L"name", 0xFFFF);
        EXPECT_EQ(s->getStat(&stat), Qz_STREAM_READ | Qz_STREAM_WRITE);
        EXPECT_EQ(stat.getUsageMask(), QzStatMask::Attributes);
        EXPECT_EQ(stat.getAttributes(), 0x81A40080u);

        EXPECT_EQ(s->getInterface(QzIid::Stream), static_cast<void*>(s.get()));
        // Each class answers to its own class id and not to the other's, so callers can tell the
        // two apart.
        EXPECT_EQ(s->getInterface(QzIid::BlockStreamClass) != nullptr, block);
        EXPECT_EQ(s->getInterface(QzIid::SelectStreamClass) != nullptr, !block);
        EXPECT_EQ(s->getInterface(QzIid::FilteredStreamClass), nullptr);
    }
}

TEST(SelectStreamContractTest, ArgumentsAndClosedStreams) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block ? "BlockStream" : "SelectStream");
        Channel ch = makeChannel(Kind::Socket, true);
        int const fd = ch.streamEnd.get();
        QzPtr<QzStream> s = block ? BlockStream::create(ch.streamEnd.release(), 4, 0, true)
                                  : selectStream(ch.streamEnd);
        unsigned char byte = 0;
        // A null buffer is refused only when bytes are asked for; with a count of 0 even a null
        // buffer is accepted by write, as the checks below show.
        EXPECT_THAT([&] { s->read(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
        EXPECT_THAT([&] { s->write(nullptr, 1); }, throwsCode(QzErr::InvalidArgument));
        EXPECT_EQ(s->read(&byte, 0), 0u);
        EXPECT_EQ(s->write(&byte, 0), 0u);
        EXPECT_EQ(s->write(nullptr, 0), 0u);

        EXPECT_TRUE(s->isOpen());
        s->close();
        EXPECT_FALSE(s->isOpen());
        EXPECT_FALSE(isOpenDescriptor(fd));
        // After closing, the position reads as 0 without an error, while read and write throw.
        EXPECT_EQ(s->tell(), 0u);
        EXPECT_THAT([&] { s->read(&byte, 1); }, throwsCode(QzErr::NotOpen));
        EXPECT_THAT([&] { s->write(&byte, 1); }, throwsCode(QzErr::NotOpen));
        // Closing twice must do nothing the second time.
        s->close();
    }
}

TEST(SelectStreamCloseTest, TheDescriptorIsClosedOnlyWhenTheStreamOwnsIt) {
    for (bool owns : {false, true}) {
        for (bool byRelease : {false, true}) {
            SCOPED_TRACE(std::string(owns ? "owned" : "kept") +
                         (byRelease ? ", released" : ", closed"));
            Channel ch = makeChannel(Kind::Socket, true);
            int const fd = ch.streamEnd.get();
            // Created from get, so at this point ch still holds the descriptor. When the stream
            // owns it, the next line takes it out of ch; otherwise it would be closed twice.
            QzPtr<QzStream> s = SelectStream::create(fd, 0, false, false, owns);
            if (owns) ch.streamEnd.release();
            if (byRelease) {
                // Drops the only reference: an owned descriptor must be closed even if close was
                // never called.
                s = nullptr;
            } else {
                s->close();
            }
            EXPECT_EQ(isOpenDescriptor(fd), !owns);
        }
    }
}

TEST(SelectStreamCloseTest, ASocketIsShutDownForEveryHolderAndClosed) {
    for (bool isSocket : {false, true}) {
        SCOPED_TRACE(isSocket ? "socket" : "not a socket");
        Channel ch = makeChannel(Kind::Socket, true);
        // A second descriptor for the same connection. Closing one of the two does not end the
        // connection, but a shutdown ends it for both.
        Fd otherHolder(dup(ch.streamEnd.get()));
        int const fd = ch.streamEnd.get();
        QzPtr<QzStream> s = selectStream(ch.streamEnd, 0, false, isSocket);
        s->close();
        EXPECT_FALSE(isOpenDescriptor(fd));
        // The peer sees the end only when the connection was shut down: the
        // duplicate keeps a plain close from ending it.
        pollfd p{ch.peerEnd.get(), POLLIN, 0};
        ASSERT_GE(::poll(&p, 1, 0), 0);
        unsigned char byte = 0;
        // The read is made only when poll reports something, as it would block otherwise. Readable
        // with 0 bytes means the end of the connection.
        bool const ended = (p.revents & POLLIN) && ::read(ch.peerEnd.get(), &byte, 1) == 0;
        EXPECT_EQ(ended, isSocket);
    }
}

TEST(SelectStreamCopyTest, CopiesToTheEndOfTheData) {
    Channel ch = makeChannel(Kind::Socket, true);
    Bytes const data = pattern(10000, 23);
    writeAll(ch.peerEnd.get(), data);
    ch.peerEnd.reset();
    QzPtr<QzStream> s = selectStream(ch.streamEnd);
    Bytes target(20000);
    QzPtr<QzStream> memory = qzCreateMemoryStream(target.data(), 20000);
    uint64_t read = 0;
    uint64_t written = 0;
    // The largest possible count means copying until the source ends. The target has room for
    // 20000 bytes, so the 10000 in the source decide where it stops.
    s->copyTo(memory.get(), ~0ull, &read, &written);
    EXPECT_EQ(read, 10000u);
    EXPECT_EQ(written, 10000u);
    EXPECT_EQ(Bytes(target.begin(), target.begin() + 10000), data);
}

// ---- BlockStream -----------------------------------------------------------

TEST(BlockStreamTest, ZeroBlockSizeIsInvalid) {
    // Descriptor 0 is standard input; passing false for ownership keeps it open whatever happens
    // here.
    EXPECT_THAT([] { BlockStream::create(0, 0, 0, false); }, throwsCode(QzErr::InvalidArgument));
}

TEST(BlockStreamTest, ReadsWholeBlocksAndHoldsWhatTheCallerDidNotTake) {
    Channel ch = makeChannel(Kind::Socket, true);
    Bytes const data = pattern(20, 29);
    writeAll(ch.peerEnd.get(), data);
    ch.peerEnd.reset();
    int const watched = ch.streamEnd.get();
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 8, 0, true);

    // With blocks of 8, the first read takes 8 bytes, hands out 3 and holds 5. The second uses
    // those 5 and 5 of the next block, holding 3. The third gets these 3 and the last 4 bytes, so
    // 7, because the data ends inside a block.
    Bytes got(3);
    ASSERT_EQ(s->read(got.data(), 3), 3u);
    EXPECT_EQ(s->tell(), 3u);
    EXPECT_EQ(unreadBytes(watched), 12) << "one whole block";
    Bytes more(10);
    ASSERT_EQ(s->read(more.data(), 10), 10u);
    EXPECT_EQ(s->tell(), 13u);
    EXPECT_EQ(unreadBytes(watched), 4);
    Bytes last(16);
    ASSERT_EQ(s->read(last.data(), 16), 7u);
    EXPECT_EQ(s->tell(), 20u);
    EXPECT_EQ(s->read(last.data(), 16), 0u);
    last.resize(7);
    EXPECT_EQ(concat(concat(got, more), last), data);
}

// A short block in the middle of a request is the end: what follows it in
// the caller's buffer is not a gap.
TEST(BlockStreamTest, AShortWholeBlockEndsTheRead) {
    Channel ch = makeChannel(Kind::Fifo, true);
    Bytes const data = pattern(12, 31);
    writeAll(ch.peerEnd.get(), data);
    ch.peerEnd.reset();
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 8, 5, true);
    Bytes got(24, 0xEE);
    // The 12 bytes arrive as a block of 8 and one of 4. The short one ends the request for 24, and
    // the next read reports the end.
    ASSERT_EQ(s->read(got.data(), 24), 12u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), data);
    EXPECT_EQ(s->read(got.data(), 24), 0u);
}

TEST(BlockStreamTest, WritesOnlyWholeBlocksAndPadsTheLastOnClose) {
    Channel ch = makeChannel(Kind::Socket, false);
    int const peer = ch.peerEnd.get();
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 8, 0, true);
    struct Step {
        uint32_t count;
        int received;  // by the other end after the write
        uint64_t position;
    };
    // Traced with blocks of 8: 3 bytes are only collected. 11 more make 14, so 8 go out and 6
    // stay. 20 more make 26, so 24 go out, 32 in all, and 2 stay. The peer reads nothing until the
    // end, so the received counts add up.
    Step const steps[] = {{3, 0, 3}, {11, 8, 14}, {20, 32, 34}};
    Bytes sent;
    unsigned seed = 37;
    for (Step const& step : steps) {
        Bytes const piece = pattern(step.count, seed++);
        ASSERT_EQ(s->write(piece.data(), step.count), step.count);
        sent = concat(sent, piece);
        EXPECT_EQ(unreadBytes(peer), step.received) << "after " << step.count;
        EXPECT_EQ(s->tell(), step.position);
    }
    s->close();
    Bytes const received = readToEnd(peer);
    // The 2 bytes left over go out with 6 zeros behind them: 34 + 6 = 40, five whole blocks.
    EXPECT_EQ(received, concat(sent, Bytes(6, 0)));
}

TEST(BlockStreamTest, NothingCollectedNoPadding) {
    Channel ch = makeChannel(Kind::Fifo, false);
    Bytes const data = pattern(16, 41);
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 8, 5, true);
    // 5 and 11 bytes make exactly two blocks of 8, so close has nothing left to send and must not
    // add a block of zeros.
    ASSERT_EQ(s->write(data.data(), 5), 5u);
    ASSERT_EQ(s->write(data.data() + 5, 11), 11u);
    s->close();
    EXPECT_EQ(readToEnd(ch.peerEnd.get()), data);
}

// A packet socket keeps the bounds of every system write and refuses to
// split a record on reading, as a tape does: each block must be one call,
// also when it is larger than the pipe buffer.
TEST(BlockStreamTest, EveryBlockIsOneSystemCall) {
    for (uint16_t blockSize : {uint16_t{8}, uint16_t{10000}}) {
        for (uint16_t timeout : {0, 5}) {
            SCOPED_TRACE("block " + std::to_string(blockSize) + " timeout " +
                         std::to_string(timeout));
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
            Fd mine(sv[0]);
            Fd peer(sv[1]);
            // No thread reads the other end here, so the buffers must hold all records at once.
            // The larger block size sends 3 times 10000 bytes from the stream.
            int const bufferSize = 1 << 20;
            setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
            setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);

            // Two records from the other end, read in one request.
            Bytes const incoming = pattern(2u * blockSize, 43);
            for (int i = 0; i < 2; ++i) {
                ASSERT_EQ(::send(peer.get(), incoming.data() + i * blockSize, blockSize, 0),
                          blockSize);
            }
            // The end of the incoming data: a stream asking for more never hangs.
            ASSERT_EQ(::shutdown(peer.get(), SHUT_WR), 0);
            QzPtr<QzStream> s = BlockStream::create(mine.release(), blockSize, timeout, true);
            Bytes got(incoming.size());
            ASSERT_EQ(s->read(got.data(), static_cast<uint32_t>(got.size())), got.size());
            EXPECT_EQ(got, incoming);

            // Two and a half blocks: two go out during the write, and the half is filled with
            // zeros by close. For 8 that is 20 bytes and 4 zeros, for 10000 it is 25000 and 5000.
            Bytes const outgoing = pattern(2u * blockSize + blockSize / 2, 47);
            ASSERT_EQ(s->write(outgoing.data(), static_cast<uint32_t>(outgoing.size())),
                      outgoing.size());
            s->close();
            Bytes received;
            std::vector<size_t> const sizes = recordSizes(peer.get(), received);
            // Three records of full block size prove one system write for each block; a block
            // split up or two joined would change the list.
            EXPECT_EQ(sizes, std::vector<size_t>(3, blockSize));
            EXPECT_EQ(received, concat(outgoing, Bytes(blockSize - blockSize / 2, 0)));
        }
    }
}

// A block far larger than the socket's send buffer goes through in parts;
// the stream carries on until the whole block is written.
TEST(BlockStreamTest, PartialWritesOfABlockAreContinued) {
    IgnoreSigpipe sigpipe;  // a failing stream must not kill the peer
    Channel ch = makeChannel(Kind::Socket, false);
    int const small = 4096;
    setsockopt(ch.streamEnd.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setNonBlocking(ch.streamEnd.get(), true);
    // Exactly five blocks, so close adds no padding and the received bytes can be compared with
    // the data directly.
    Bytes const data = pattern(5 * 32768, 53);
    Bytes received;
    Peer peer([&, fd = ch.peerEnd.release()] {
        Fd own(fd);
        std::this_thread::sleep_for(50ms);
        received = readToEnd(own.get(), 777, 200us);
    });
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 32768, 0, true);
    ASSERT_EQ(s->write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    s->close();
    peer.join();
    EXPECT_EQ(received, data);
}

TEST(BlockStreamTest, AFailedLastBlockIsReportedByClose) {
    IgnoreSigpipe sigpipe;
    Channel ch = makeChannel(Kind::Socket, false);
    // The reader is gone before anything is written. The 3 bytes are still accepted, because less
    // than a block causes no system write; the failure appears only when close sends the padded
    // block.
    ch.peerEnd.reset();
    int const fd = ch.streamEnd.get();
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 8, 0, true);
    unsigned char const three[3] = {1, 2, 3};
    ASSERT_EQ(s->write(three, 3), 3u) << "collected, not yet written";
    QzFileException const e = fileErrorOf([&] { s->close(); }, NoThrow::Fails);
    EXPECT_EQ(e.code, FileSystem::lookupError(EPIPE));
    EXPECT_EQ(e.getSystemError(), static_cast<unsigned int>(EPIPE));
    // The error does not stop the closing: the stream is shut and its descriptor gone, and the
    // second close below does not report the failure again.
    EXPECT_FALSE(s->isOpen());
    EXPECT_FALSE(isOpenDescriptor(fd));
    s->close();
}

TEST(BlockStreamTest, ALastBlockNobodyTakesTimesOutOnClose) {
    Channel ch = makeChannel(Kind::Fifo, false);
    // The full pipe leaves no room for the last block, and its open but idle reader keeps the
    // write from failing with EPIPE.
    fillUp(ch.streamEnd.get());
    QzPtr<QzStream> s = BlockStream::create(ch.streamEnd.release(), 512, 1, true);
    Bytes const data = pattern(100);
    ASSERT_EQ(s->write(data.data(), 100), 100u);
    // The 100 collected bytes are less than a block of 512, so the write above returned at once
    // and the waiting happens here. The stream counts as closed even though its last block was not
    // taken.
    expectTimeout([&] { s->close(); });
    EXPECT_FALSE(s->isOpen());
}

}  // namespace
