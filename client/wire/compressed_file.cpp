/*
 * Produces and unpacks the length-prefixed zlib form of downloaded files, and writes unpacked
 * files into place with staging. CompressContent writes the 4-byte length header and then a single
 * compress2 stream. DecompressContent inflates in bounded output blocks and passes each block to a
 * sink, stopping exactly at the announced length. DecompressFile reads the source into memory and
 * stages the output through StagedFile, which removes its temporary file unless Commit succeeds.
 * The rename therefore happens only after the content is complete and synced.
 */
#include "client/wire/compressed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"
#include "route/log.h"

namespace vx::wire {
namespace {

// This caps both each inflate call and each piece handed to the sink.
constexpr size_t kOutputBlock = 65536;
// zlib counts input in 32-bit units; larger inputs are fed in slices.
constexpr size_t kInputSlice = size_t{1} << 30;

// A file created beside its final path and renamed over it on Commit; removed otherwise.
class StagedFile {
public:
    StagedFile(const std::string& destination, unsigned mode)
        : destination_(destination), temp_(destination + ".XXXXXX") {
        // mkstemp rewrites the XXXXXX in temp_ in place, so temp_ afterwards holds the real
        // temporary name. fchmod is not masked by the umask, so `mode` applies exactly.
        fd_ = mkstemp(temp_.data());
        created_ = fd_ >= 0;
        if (created_)
            fchmod(fd_, mode);
    }
    ~StagedFile() {
        if (fd_ >= 0)
            close(fd_);
        // This covers every early return in DecompressFile, because the staged file goes out of
        // scope there without having been committed.
        if (created_ && !committed_)
            unlink(temp_.c_str());
    }
    bool ok() const { return fd_ >= 0; }
    bool Write(const uint8_t* data, size_t size) { return WriteAll(fd_, data, size); }
    bool Commit() {
        // fsync runs before the rename so that the renamed file's content is on disk. fd_ is
        // cleared before close so the destructor cannot close it twice. committed_ is set only
        // after a successful rename, which means a failed rename still leaves the temporary file
        // to be unlinked.
        if (fsync(fd_) != 0)
            return false;
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0)
            return false;
        if (rename(temp_.c_str(), destination_.c_str()) != 0)
            return false;
        committed_ = true;
        return true;
    }

private:
    std::string destination_;
    std::string temp_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
};

void LogFailure(const std::string& source, ErrorCode code) {
    WriteLog(LogLevel::Error, "DecompressFile: " + source + ": " + ErrorText(code));
}

}  // namespace

std::string CompressContent(std::string_view content) {
    uLongf bound = compressBound(static_cast<uLong>(content.size()));
    std::string out(4 + bound, '\0');
    auto length = static_cast<uint32_t>(content.size());
    // The length is written low byte first; a 10-byte content gives the header bytes 0A 00 00 00.
    // Content of 4 GiB or more has its length truncated to 32 bits.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(length >> (8 * i));
    int rc = compress2(reinterpret_cast<Bytef*>(out.data() + 4), &bound,
                       reinterpret_cast<const Bytef*>(content.data()),
                       static_cast<uLong>(content.size()), Z_BEST_COMPRESSION);
    // Any compress2 failure returns an empty string rather than a partial form.
    if (rc != Z_OK)
        return {};
    out.resize(4 + bound);
    return out;
}

Status DecompressContent(std::string_view compressed, const ContentSink& sink) {
    if (compressed.size() < 4)
        return Status::Fail(EBADMSG);
    uint32_t remaining = 0;
    // Reading bytes 3 down to 0 assembles the little-endian value: 0A 00 00 00 gives 10.
    for (int i = 3; i >= 0; --i) remaining = (remaining << 8) | static_cast<uint8_t>(compressed[i]);
    compressed.remove_prefix(4);

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return Status::Fail(ENOMEM);
    std::vector<uint8_t> block(kOutputBlock);
    Status status;
    // An announced length of 0 skips inflate entirely and succeeds without calling the sink,
    // whatever bytes follow.
    while (remaining > 0) {
        // New input is supplied only once zlib has consumed the previous slice.
        if (zs.avail_in == 0 && !compressed.empty()) {
            size_t slice = compressed.size() < kInputSlice ? compressed.size() : kInputSlice;
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
            zs.avail_in = static_cast<uInt>(slice);
            compressed.remove_prefix(slice);
        }
        // Output is capped at the remaining count, so zlib never produces bytes past the announced
        // length.
        size_t want = remaining < block.size() ? remaining : block.size();
        zs.next_out = block.data();
        zs.avail_out = static_cast<uInt>(want);
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = want - zs.avail_out;
        if (produced > 0) {
            if (!sink(block.data(), produced)) {
                status = Status::Fail(EIO);
                break;
            }
            remaining -= static_cast<uint32_t>(produced);
        }
        // This check comes before the error tests so that a stream ending on the last announced
        // byte succeeds.
        if (remaining == 0)
            break;
        // Z_BUF_ERROR with every input byte used means the stream was cut short. Z_STREAM_END here
        // means the stream holds fewer bytes than it announced.
        bool stuck = rc == Z_BUF_ERROR && zs.avail_in == 0 && compressed.empty();
        if (rc == Z_STREAM_END || stuck || (rc != Z_OK && rc != Z_BUF_ERROR)) {
            status = Status::Fail(EBADMSG);
            break;
        }
    }
    // This is reached on every path after a successful inflateInit, so zlib's state is always
    // released.
    inflateEnd(&zs);
    return status;
}

Status DecompressFile(const std::string& source, const std::string& destination, unsigned mode) {
    std::string compressed;
    if (!ReadWholeFile(source, compressed)) {
        ErrorCode code = SetLastErrorFromErrno();
        LogFailure(source, code);
        return Status::Fail(code);
    }
    StagedFile staged(destination, mode);
    if (!staged.ok()) {
        ErrorCode code = SetLastErrorFromErrno();
        LogFailure(destination, code);
        return Status::Fail(code);
    }
    // DecompressContent reports a refusing sink only as EIO, so the real write error is kept here
    // and takes precedence at the failure below.
    ErrorCode writeError = 0;
    Status status = DecompressContent(compressed, [&](const uint8_t* data, size_t size) {
        if (staged.Write(data, size))
            return true;
        writeError = SetLastErrorFromErrno();
        return false;
    });
    if (!status.ok()) {
        ErrorCode code = writeError != 0 ? writeError : status.error();
        LogFailure(source, code);
        return Status::Fail(code);
    }
    if (!staged.Commit()) {
        ErrorCode code = SetLastErrorFromErrno();
        LogFailure(destination, code);
        return Status::Fail(code);
    }
    return Status();
}

}  // namespace vx::wire
