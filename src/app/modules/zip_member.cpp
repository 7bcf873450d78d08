/*
 * Finds a member through the archive's central directory and returns its unpacked bytes. The
 * search runs from the end record to the directory, from the matching entry to its local header,
 * and from there to the data. Every fixed-size field is read by one bounds-checked little-endian
 * reader, and structural problems end in an exception rather than a partial result.
 */
#include "app/modules/zip_member.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace stelvane {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;

[[noreturn]] void damaged(const std::string& what) {
    throw std::runtime_error("archivo ZIP dañado: " + what);
}

std::uint32_t le(const std::string& data, std::size_t at, int bytes) {
    // Compares with the space left instead of adding to the offset, so a huge offset cannot wrap
    // round and pass.
    if (at > data.size() || static_cast<std::size_t>(bytes) > data.size() - at) damaged("fuera de límites");
    // Starts from the last byte, which is the most significant: 50 4b 03 04 reads as 0x04034b50.
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string inflate_raw(const std::string& in, std::size_t expected) {
    std::string out(expected, '\0');
    z_stream z{};
    // Negative window bits select raw deflate data, since ZIP members carry no zlib header or
    // trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) damaged("inflate");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The output buffer has exactly the declared size, so one call must finish the stream. A
    // longer stream does not reach Z_STREAM_END, and a shorter one fails the count below.
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != expected) damaged("datos comprimidos");
    return out;
}

}  // namespace

std::string read_zip_member(const std::string& archive, const std::string& name) {
    if (archive.size() < 22) damaged("demasiado corto");
    // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
    std::size_t end = std::string::npos;
    const std::size_t lowest = archive.size() > 22 + 65535 ? archive.size() - 22 - 65535 : 0;
    // Walks backwards, with the decrement inside the condition so that offset 0 is tested without
    // the unsigned counter wrapping first. For 100000 bytes it tests 99978 down to 34443.
    for (std::size_t at = archive.size() - 22 + 1; at-- > lowest;) {
        if (le(archive, at, 4) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) damaged("sin directorio central");
    const std::uint32_t entries = le(archive, end + 10, 2);
    std::size_t at = le(archive, end + 16, 4);
    for (std::uint32_t i = 0; i < entries; ++i) {
        if (le(archive, at, 4) != kDirectoryEntry) damaged("entrada de directorio");
        const std::uint32_t flags = le(archive, at + 8, 2);
        const std::uint32_t method = le(archive, at + 10, 2);
        const std::uint32_t crc = le(archive, at + 16, 4);
        const std::uint32_t packed = le(archive, at + 20, 4);
        const std::uint32_t size = le(archive, at + 24, 4);
        const std::uint32_t name_len = le(archive, at + 28, 2);
        const std::uint32_t extra_len = le(archive, at + 30, 2);
        const std::uint32_t comment_len = le(archive, at + 32, 2);
        const std::uint32_t local = le(archive, at + 42, 4);
        if (at + 46 + name_len > archive.size()) damaged("nombre");
        const std::string entry_name = archive.substr(at + 46, name_len);
        // Moves to the next entry before the name test, so the continue below lands on the right
        // offset. A 9-byte name with no extra field or comment advances 55 bytes. If a name occurs
        // twice, the first entry is used.
        at += 46 + name_len + extra_len + comment_len;
        if (entry_name != name) continue;
        if (flags & 1) damaged("miembro cifrado");
        // All ones in a 32-bit size field means that the real value is in a ZIP64 record.
        if (packed == std::numeric_limits<std::uint32_t>::max() || size == std::numeric_limits<std::uint32_t>::max())
            damaged("ZIP64 no soportado");
        if (le(archive, local, 4) != kLocalHeader) damaged("cabecera local");
        // The local header has its own name and extra lengths, and its extra field can differ from
        // the directory's, so the data offset must use these. Sizes and CRC still come from the
        // directory entry.
        const std::size_t data_at = local + 30 + le(archive, local + 26, 2) + le(archive, local + 28, 2);
        if (data_at > archive.size() || packed > archive.size() - data_at) damaged("datos fuera de límites");
        const std::string raw = archive.substr(data_at, packed);
        std::string content;
        if (method == 0) {
            if (packed != size) damaged("tamaño");
            content = raw;
        } else if (method == 8) {
            content = inflate_raw(raw, size);
        } else {
            damaged("método de compresión " + std::to_string(method));
        }
        // The inner call returns zlib's starting value. The check covers the unpacked bytes, for
        // stored and deflated members alike.
        const uLong actual = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                                   static_cast<uInt>(content.size()));
        if (actual != crc) damaged("CRC de " + name);
        return content;
    }
    throw std::runtime_error("el archivo ZIP no contiene \"" + name + "\"");
}

}  // namespace stelvane
