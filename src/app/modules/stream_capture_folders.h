#pragma once
// What of the stream captures must not outlive the program: their ffmpeg and
// the folders of stream audio they write. A pass removes its own folder when
// it ends; these cover the program's quit and a run that was killed.
#include <memory>
#include <string>

namespace stelvane {

struct StreamCaptureCore;

inline constexpr const char* STREAM_CAPTURE_FOLDER_PREFIX = "stelvane_stream_";

// Every capture made in this process is listed (weakly) for the quit.
void register_stream_capture(const std::shared_ptr<StreamCaptureCore>& core);
// At quit, on the UI thread: every listed capture ends at once (its run flag
// down, its ffmpeg killed, its folder removed), without the waits of stop().
void end_all_stream_captures();
// At start, once the single-instance guard is held: every capture folder in
// the temporary folder (temp_root, else the system's) is a leftover of a run
// that did not reach its quit, and is removed. The number removed.
int remove_stale_stream_capture_folders(const std::string& temp_root = {});

}  // namespace stelvane
