#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

// The compressed file form in which downloads arrive: the length of the content as a
// little-endian unsigned 32-bit value, then a zlib stream of the content.
namespace vx::wire {

// Receives consecutive pieces of decompressed content; false stops with an error.
using ContentSink = std::function<bool(const uint8_t* data, size_t size)>;

// Builds the compressed form of `content` (what the service publishes).
std::string CompressContent(std::string_view content);

// Decompresses a whole compressed form and hands exactly the announced number of bytes to
// `sink`. A header shorter than 4 bytes or a stream that is damaged or ends early fails
// with EBADMSG; bytes the stream holds beyond the announced length are ignored.
Status DecompressContent(std::string_view compressed, const ContentSink& sink);

// Decompresses the file `source` into `destination`. The destination is written to a
// temporary file beside it and renamed into place only when the content is complete, so a
// damaged download never replaces a good file. `mode` is the new file's permission bits.
// Failures are logged at level Error and returned.
Status DecompressFile(const std::string& source, const std::string& destination,
                      unsigned mode = 0644);

}  // namespace vx::wire
