#pragma once
// The stream capture's reports to the backend: finished audio segments, the
// capture's states and its error texts. Callable from any thread (usually the
// capture thread); nothing is queued: a report made while the connection is
// down is dropped. Failures are logged, never raised.
#include <optional>
#include <string>

#include "backend/backend_client_core.h"

namespace stelvane {

using OptionalStreamId = std::optional<std::string>;

// Reads the whole segment file while it runs ("stream:audio:chunk").
void emit_stream_audio_chunk(BackendClientCore& core, const OptionalStreamId& stream_id, const std::string& file_path,
                             long long chunk_index, double segment_seconds = 60);
// Also keeps the client's current stream and capture-session flag in step,
// connected or not ("stream:capture:state").
void emit_stream_capture_state(BackendClientCore& core, const OptionalStreamId& stream_id,
                               const std::optional<std::string>& state, long long attempt = 0,
                               const std::string& message = "");
void emit_stream_errorlog(BackendClientCore& core, const OptionalStreamId& stream_id, const std::string& stage,
                          long long attempt, const std::string& log_text);

}  // namespace stelvane
