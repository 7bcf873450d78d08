// Fetching the media tools on macOS: each from its pinned address, into a
// temporary file beside its final name, checked against its pinned SHA-256
// digest, made executable and only then renamed into place. So a tool under
// its own name is always a whole, checked file, and an unchecked download is
// never run.
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "app/modules/media_tools.h"
#include "app/modules/zip_member.h"
#include "base/log.h"
#include "base/text.h"
#include "net/http_client.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The digest must be pinned: without one nothing fetched may run.
void check_digest(const std::string& tool, const std::string& bytes, const std::string& pinned) {
    const std::string expected = ascii_lower(py_strip(pinned));
    if (expected.empty())
        throw MediaToolsError("No hay un resumen SHA-256 fijado para " + tool +
                              "; no se descarga una herramienta sin comprobar.");
    const std::string actual = sha256_hex(bytes);
    if (actual != expected) {
        log_error("[media_tools] %s descargado no coincide con su SHA-256 (esperado %s, recibido %s)",
                  {tool, expected, actual});
        throw MediaToolsError("La descarga de " + tool + " no coincide con su resumen SHA-256 fijado.");
    }
}

std::string temporary_beside(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += hex[rng() & 15];
    return path + ".part-" + suffix;
}

void write_whole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("no se pudo crear " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (!written || !out) throw std::runtime_error("no se pudo escribir " + path);
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no se pudo leer " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes to a temporary file, checks what reached the disk, makes
// it executable and renames it to `target`. On any failure the temporary
// file goes and `target` is left as it was.
void install_checked(const std::string& tool, const std::string& bytes, const std::string& pinned,
                     const std::string& target) {
    const std::string part = temporary_beside(target);
    try {
        write_whole(part, bytes);
        check_digest(tool, read_whole(part), pinned);
        _make_executable(part);
        std::error_code ec;
        fs::rename(part, target, ec);
        if (ec) throw std::runtime_error("no se pudo colocar " + target + ": " + ec.message());
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
}

bool runnable_file(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const fs::perms p = fs::status(path, ec).permissions();
    return !ec && (p & fs::perms::owner_exec) != fs::perms::none;
}

}  // namespace

std::string _ffmpeg_url_macos(const MediaToolsPlatform& platform) {
    const MacToolDownloads& d = platform.downloads;
    const std::string arch = platform.machine == "arm64" ? "arm64" : "amd64";
    return d.ffmpeg_server + replaced(replaced(d.ffmpeg_archive_path, "{arch}", arch), "{version}", d.ffmpeg_version);
}

std::string _download(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", MEDIA_TOOLS_USER_AGENT}};
    request.timeout_ms = MEDIA_TOOLS_DOWNLOAD_TIMEOUT_MS;
    request.follow_redirects = true;
    HttpResponse response = http_request(request);
    if (!response.ok()) throw std::runtime_error("descarga fallida (" + url + "): " + response.failure_text());
    return std::move(response.body);
}

void _make_executable(const std::string& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
    if (ec) throw std::runtime_error("no se pudo hacer ejecutable " + path + ": " + ec.message());
}

void ensure_macos_tools(const std::string& bin_dir, const MediaToolsPlatform& platform) {
    if (platform.os_name != "Darwin")
        throw MediaToolsError("Descarga automática de herramientas soportada solo en macOS.");
    fs::create_directories(bin_dir);
    const MacToolDownloads& d = platform.downloads;
    const std::string yt_dlp = (fs::path(bin_dir) / "yt-dlp").string();
    const std::string ffmpeg = (fs::path(bin_dir) / "ffmpeg").string();

    if (!runnable_file(yt_dlp)) {
        const std::string url = replaced(d.yt_dlp_url, "{version}", d.yt_dlp_version);
        log_info("[media_tools] descargando yt-dlp %s", {d.yt_dlp_version});
        install_checked("yt-dlp", _download(url), d.yt_dlp_sha256, yt_dlp);
    }
    if (runnable_file(ffmpeg)) return;

    const std::string pinned = platform.machine == "arm64" ? d.ffmpeg_sha256_arm64 : d.ffmpeg_sha256_amd64;
    log_info("[media_tools] descargando ffmpeg %s", {d.ffmpeg_version});
    const std::string archive = _download(_ffmpeg_url_macos(platform));
    // The archive is checked before anything in it is read.
    check_digest("ffmpeg", archive, pinned);
    const std::string member = read_zip_member(archive, "ffmpeg");
    // The member is what was checked (inside the checked archive): its own
    // digest is the one to compare what reaches the disk with.
    install_checked("ffmpeg", member, sha256_hex(member), ffmpeg);
}

}  // namespace stelvane
