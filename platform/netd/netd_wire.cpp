/*
 * Encodes and decodes the framed messages exchanged with the network service. Encode writes a zero
 * placeholder for the 4-byte length, then the version and kind, then each field that FieldsOf
 * lists for the kind. It does this through a Writer that appends big-endian numbers and
 * length-prefixed texts, and it patches the body length into the prefix last. DecodeBody walks the
 * same field list with a bounds-checked Reader that keeps only its first error, so a short,
 * oversized or over-long body fails with one reason. A failed decode wipes any password it already
 * read.
 */
#include "platform/netd/netd_wire.h"

#include <string.h>

#include <algorithm>
#include <optional>
#include <span>

namespace vx::netd {

namespace {

// One tag per wire field. WriteField and ReadField map each tag to the same Message member with
// the same encoding, so a change to one switch must be made in the other as well.
enum class Field {
    kEntry,
    kNode,
    kPort,
    kStrategy,
    kUser,
    kPassword,
    kHandle,
    kRoute,
    kError,
    kState,
    kStateError,
    kText,
    kDevice,
    kLocalAddress,
    kServerAddress,
    kConnections,
};

// The fields of each kind, in wire order. A kind not listed here is unknown.
constexpr Field kDialFields[] = {Field::kEntry,    Field::kNode, Field::kPort,
                                 Field::kStrategy, Field::kUser, Field::kPassword};
constexpr Field kHandleFields[] = {Field::kHandle};
constexpr Field kRouteFields[] = {Field::kRoute};
constexpr Field kReplyFields[] = {Field::kError,        Field::kText,          Field::kHandle,
                                  Field::kState,        Field::kStateError,    Field::kDevice,
                                  Field::kLocalAddress, Field::kServerAddress, Field::kConnections};
constexpr Field kProgressFields[] = {Field::kHandle, Field::kState, Field::kError};

// Gives the field order for each listed kind, or nullopt for any other byte value cast to Kind
// (for example 9). DecodeBody reports that as an unknown kind, and Encode writes no fields for it.
std::optional<std::span<const Field>> FieldsOf(Kind kind) {
    switch (kind) {
        case Kind::kDial:
            return kDialFields;
        case Kind::kHangUp:
        case Kind::kStatus:
        case Kind::kProjection:
            return kHandleFields;
        case Kind::kList:
            // An empty list rather than nullopt: kList is a known kind whose body is only the
            // version and kind bytes.
            return std::span<const Field>();
        case Kind::kAddRoute:
        case Kind::kDeleteRoute:
            return kRouteFields;
        case Kind::kReply:
            return kReplyFields;
        case Kind::kProgress:
            return kProgressFields;
    }
    return std::nullopt;
}

class Writer {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    // Most significant byte first: 0x01020304 is appended as 01 02 03 04.
    void U32(uint32_t v) {
        for (int shift : {24, 16, 8, 0}) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    }
    void Text(const std::string& text) {
        // The cut keeps every written length within what Reader accepts. A 1500-byte text goes out
        // as its first 1024 bytes, with the length bytes 0x04 0x00.
        const size_t n = std::min(text.size(), kMaxText);
        bytes_.push_back(static_cast<uint8_t>(n >> 8));
        bytes_.push_back(static_cast<uint8_t>(n));
        bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // size_ - pos_ cannot wrap, because pos_ only advances after a check has shown that enough
    // bytes remain.
    bool U8(uint8_t& v) {
        if (size_ - pos_ < 1)
            return Fail("the message ends early");
        v = data_[pos_++];
        return true;
    }
    bool U32(uint32_t& v) {
        if (size_ - pos_ < 4)
            return Fail("the message ends early");
        v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
        return true;
    }
    bool Text(std::string& text) {
        if (size_ - pos_ < 2)
            return Fail("the message ends early");
        // The two length bytes are consumed before the bound check, so a length over kMaxText
        // fails even when that many bytes follow, which matches the Writer's cut.
        const size_t n = (size_t{data_[pos_]} << 8) | data_[pos_ + 1];
        pos_ += 2;
        if (n > kMaxText)
            return Fail("a text field is longer than " + std::to_string(kMaxText) + " bytes");
        if (size_ - pos_ < n)
            return Fail("the message ends early");
        text.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }
    // Keeps the first reason, so a later failure in the same decode cannot hide what went wrong
    // first. It always returns false, which lets callers write return r.Fail(...).
    bool Fail(std::string why) {
        if (error_.empty())
            error_ = std::move(why);
        return false;
    }
    bool AtEnd() const { return pos_ == size_; }
    const std::string& error() const { return error_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    std::string error_;
};

void WriteField(Writer& w, const Message& m, Field field) {
    switch (field) {
        case Field::kEntry:
            return w.Text(m.entry);
        case Field::kNode:
            return w.Text(m.node);
        case Field::kPort:
            return w.U32(m.port);
        case Field::kStrategy:
            return w.U32(m.strategy);
        case Field::kUser:
            return w.Text(m.user);
        case Field::kPassword:
            return w.Text(m.password);
        case Field::kHandle:
            return w.U32(m.handle);
        case Field::kRoute:
            // Seven numbers in this exact order; ReadField reads them back in the same order.
            for (uint32_t v : {m.route.destination, m.route.mask, m.route.nextHop, m.route.ifIndex,
                               m.route.type, m.route.protocol, m.route.metric1})
                w.U32(v);
            return;
        case Field::kError:
            return w.U32(m.error);
        case Field::kState:
            return w.U32(m.state);
        case Field::kStateError:
            return w.U32(m.stateError);
        case Field::kText:
            return w.Text(m.text);
        case Field::kDevice:
            return w.Text(m.device);
        case Field::kLocalAddress:
            return w.Text(m.localAddress);
        case Field::kServerAddress:
            return w.Text(m.serverAddress);
        case Field::kConnections: {
            // At most kMaxConnections entries are written. The count comes first, then each
            // entry's handle followed by its three texts.
            const size_t n = std::min(m.connections.size(), kMaxConnections);
            w.U32(static_cast<uint32_t>(n));
            for (size_t i = 0; i < n; ++i) {
                const auto& c = m.connections[i];
                w.U32(c.handle);
                w.Text(c.entry);
                w.Text(c.device);
                w.Text(c.phonebook);
            }
            return;
        }
    }
}

bool ReadField(Reader& r, Message& m, Field field) {
    switch (field) {
        case Field::kEntry:
            return r.Text(m.entry);
        case Field::kNode:
            return r.Text(m.node);
        case Field::kPort:
            return r.U32(m.port);
        case Field::kStrategy:
            return r.U32(m.strategy);
        case Field::kUser:
            return r.Text(m.user);
        case Field::kPassword:
            return r.Text(m.password);
        case Field::kHandle:
            return r.U32(m.handle);
        case Field::kRoute:
            // && stops at the first number that runs out of bytes, leaving that reason in the
            // Reader.
            return r.U32(m.route.destination) && r.U32(m.route.mask) && r.U32(m.route.nextHop) &&
                   r.U32(m.route.ifIndex) && r.U32(m.route.type) && r.U32(m.route.protocol) &&
                   r.U32(m.route.metric1);
        case Field::kError:
            return r.U32(m.error);
        case Field::kState:
            return r.U32(m.state);
        case Field::kStateError:
            return r.U32(m.stateError);
        case Field::kText:
            return r.Text(m.text);
        case Field::kDevice:
            return r.Text(m.device);
        case Field::kLocalAddress:
            return r.Text(m.localAddress);
        case Field::kServerAddress:
            return r.Text(m.serverAddress);
        case Field::kConnections: {
            uint32_t n = 0;
            if (!r.U32(n))
                return false;
            // The count is checked before resize, so a body that announces, say, 65 entries fails
            // without allocating any of them.
            if (n > kMaxConnections)
                return r.Fail("the connection list is longer than " +
                              std::to_string(kMaxConnections));
            m.connections.resize(n);
            for (auto& c : m.connections)
                if (!r.U32(c.handle) || !r.Text(c.entry) || !r.Text(c.device) ||
                    !r.Text(c.phonebook))
                    return false;
            return true;
        }
    }
    // Reached only for a Field value outside the enum.
    return false;
}

}  // namespace

std::vector<uint8_t> Encode(const Message& message) {
    Writer w;
    for (int i = 0; i < 4; ++i) w.U8(0);  // the length, filled in below
    w.U8(kWireVersion);
    w.U8(static_cast<uint8_t>(message.kind));
    if (const auto fields = FieldsOf(message.kind))
        for (Field f : *fields) WriteField(w, message, f);
    auto& bytes = w.bytes();
    // The body excludes the prefix itself. A kList frame is 6 bytes, its body is 2, and its prefix
    // is 00 00 00 02.
    const size_t body = bytes.size() - 4;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(body >> (24 - 8 * i));
    return std::move(bytes);
}

Decoded DecodeBody(const uint8_t* data, size_t size) {
    Decoded out;
    Reader r(data, size);
    uint8_t version = 0, kind = 0;
    // An empty or one-byte body fails here with "the message ends early".
    if (!r.U8(version) || !r.U8(kind)) {
        out.error = r.error();
        return out;
    }
    if (version != kWireVersion) {
        out.error = "unsupported message version " + std::to_string(version) + " (this is " +
                    std::to_string(kWireVersion) + ")";
        return out;
    }
    // The raw byte is cast before it is validated; FieldsOf is what rejects values outside the
    // listed kinds.
    out.message.kind = static_cast<Kind>(kind);
    const auto fields = FieldsOf(out.message.kind);
    if (!fields) {
        out.error = "unknown message kind " + std::to_string(kind);
        return out;
    }
    for (Field f : *fields) {
        if (!ReadField(r, out.message, f)) {
            out.error = r.error();
            // A field after the password may be the one that failed, so the password already read
            // is overwritten before the partial message is returned.
            WipeSecrets(out.message);
            return out;
        }
    }
    // Every field was read but bytes remain, so the body does not match its kind's layout.
    if (!r.AtEnd()) {
        out.error = "the message has bytes after its last field";
        WipeSecrets(out.message);
        return out;
    }
    out.ok = true;
    return out;
}

// Reads the prefix big-endian and folds zero and too-large lengths into one 0 for the caller to
// reject. For example, 00 04 00 01 is 262145, one over kMaxBody, so the result is 0.
size_t BodyLengthOf(const uint8_t prefix[4]) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | prefix[i];
    return n == 0 || n > kMaxBody ? 0 : n;
}

void WipeSecrets(Message& message) {
    // Overwrites the bytes before clearing, because clear alone only resets the size and leaves
    // the characters in the buffer.
    explicit_bzero(message.password.data(), message.password.size());
    message.password.clear();
}

}  // namespace vx::netd
