#pragma once
// Where the macOS build fetches ffmpeg and yt-dlp when they are missing from
// its tool folder: one pinned release of each, with the SHA-256 digest of
// that very file. A fetched file whose digest differs is never run. Bumping a
// version means replacing its digests in the same change; a digest left empty
// turns the fetch off (the capture then reports the tools as missing).
#include <string>

namespace stelvane {

// yt-dlp's own macOS executable, the release asset yt-dlp_macos.
inline constexpr const char* YT_DLP_VERSION_MACOS = "2025.06.30";
// "{version}" stands for the version above.
inline constexpr const char* YT_DLP_URL_MACOS =
    "https://github.com/yt-dlp/yt-dlp/releases/download/{version}/yt-dlp_macos";
inline constexpr const char* YT_DLP_SHA256_MACOS = "";

// A static ffmpeg build for macOS, zipped with the executable "ffmpeg" at the
// archive's root. "{arch}" is "arm64" or "amd64", "{version}" the version.
inline constexpr const char* FFMPEG_BUILD_SERVER_MACOS = "https://ffmpeg.martin-riedl.de";
inline constexpr const char* FFMPEG_VERSION_MACOS = "7.1.1";
inline constexpr const char* FFMPEG_ARCHIVE_PATH_MACOS = "/download/macos/{arch}/{version}/ffmpeg.zip";
inline constexpr const char* FFMPEG_SHA256_MACOS_ARM64 = "";
inline constexpr const char* FFMPEG_SHA256_MACOS_AMD64 = "";

inline constexpr const char* MEDIA_TOOLS_USER_AGENT = "Stelvane-Desktop/1.0";
inline constexpr int MEDIA_TOOLS_DOWNLOAD_TIMEOUT_MS = 60000;

// The settings above as one value, so that a test can point them elsewhere.
struct MacToolDownloads {
    std::string yt_dlp_version = YT_DLP_VERSION_MACOS;
    std::string yt_dlp_url = YT_DLP_URL_MACOS;
    std::string yt_dlp_sha256 = YT_DLP_SHA256_MACOS;
    std::string ffmpeg_server = FFMPEG_BUILD_SERVER_MACOS;
    std::string ffmpeg_version = FFMPEG_VERSION_MACOS;
    std::string ffmpeg_archive_path = FFMPEG_ARCHIVE_PATH_MACOS;
    std::string ffmpeg_sha256_arm64 = FFMPEG_SHA256_MACOS_ARM64;
    std::string ffmpeg_sha256_amd64 = FFMPEG_SHA256_MACOS_AMD64;
};

}  // namespace stelvane
