#pragma once
// Plain static-file answers from one folder, for the token bridge's paths that
// are not its own routes. Requests never leave the folder: a path with a ".."
// segment, a backslash or a NUL is answered 404, and every file is opened
// beneath the folder's root, so a symbolic link that leads out of it is a 404
// too. A folder is answered with its index page (after a redirect that adds
// the trailing "/"); folders are never listed.
#include <string>

namespace stelvane {

class PageRoot;
struct LoopbackRequest;
struct LoopbackResponse;

void serve_static_file(const PageRoot& root, const LoopbackRequest& request, LoopbackResponse& response);

enum class StaticRead { Ok, Missing, Unreadable };
// The whole of the regular file `relative` beneath the root into *data.
// Missing also when it is no regular file or leads out of the folder.
StaticRead read_static_file(const PageRoot& root, const std::string& relative, std::string* data,
                            std::string* error = nullptr);

// The content type sent for a file name ("application/octet-stream" when unknown).
std::string static_content_type(const std::string& file_name);

}  // namespace stelvane
