#pragma once
// The media tools (ffmpeg, yt-dlp) cannot be found or prepared. The capture
// reports it under the stage "dependencies" and does not retry.
#include <stdexcept>
#include <string>

namespace stelvane {

class MediaToolsError : public std::runtime_error {
public:
    explicit MediaToolsError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace stelvane
