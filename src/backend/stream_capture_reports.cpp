/*
 * Turns finished audio segments, capture states and error texts into JSON payloads and emits each
 * as one event through the backend client. A report goes out only when a socket exists and is
 * connected; building and sending then happen inside a try block, so a failed read or send ends in
 * the log and not in the capture's callback. The state report does more than send: it updates the
 * client's own stream and session state before it looks at the connection.
 */
#include "backend/stream_capture_reports.h"

#include <sys/stat.h>

#include <QByteArray>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "backend/backend_client_core.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/socketio_client.h"

namespace stelvane {

namespace {

bool can_send(BackendClientCore& core) {
    return core.sio() && core.connection().connected();
}

Json id_value(const OptionalStreamId& id) {
    // An absent id is sent as null, so the streamId key is there in every payload.
    return id ? Json(*id) : Json();
}

long long now_ms(BackendClientCore& core) {
    return static_cast<long long>(std::floor(core.now() * 1000.0));
}

void send(BackendClientCore& core, const char* event, const Json& payload) {
    std::string error;
    // Turns a refused emit into an exception, so that it reaches the same catch and log line as a
    // failed read.
    if (!core.emit_event(event, &payload, &error)) throw std::runtime_error(error);
}

std::string base_name(const std::string& path) {
    // "/tmp/a/seg.ogg" gives "seg.ogg"; a path without a slash comes back whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void emit_stream_audio_chunk(BackendClientCore& core, const OptionalStreamId& stream_id, const std::string& file_path,
                             long long chunk_index, double segment_seconds) {
    if (!can_send(core)) return;
    try {
        std::ifstream in(file_path, std::ios::binary);
        if (!in) throw std::runtime_error("[Errno 2] No such file or directory: '" + file_path + "'");
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        struct stat st {};
        if (::stat(file_path.c_str(), &st) != 0)
            throw std::runtime_error("[Errno 2] No such file or directory: '" + file_path + "'");
        // The file's modification time stands for the end of the audio, and the start is counted
        // back from it: modified at 100.250 s with a 60 s segment, the end is 100250 and the start
        // 40250. Anything that writes to the file after the segment is finished would shift both
        // times.
        const long long end_ms =
            static_cast<long long>(st.st_mtim.tv_sec) * 1000 + static_cast<long long>(st.st_mtim.tv_nsec / 1000000);
        const long long start_ms = static_cast<long long>(std::floor(end_ms - segment_seconds * 1000.0));
        Json payload = Json::object();
        payload["streamId"] = id_value(stream_id);
        payload["chunkIndex"] = chunk_index;
        payload["filename"] = base_name(file_path);
        payload["mime"] = "audio/ogg";
        payload["codec"] = "opus";
        // fromRawData does not copy, so bytes has to stay alive and unchanged until toBase64 has
        // made its own text, which is a third larger than the audio.
        payload["b64"] = QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())).toBase64().toStdString();
        payload["audioStartAtMs"] = start_ms;
        payload["audioEndAtMs"] = end_ms;
        send(core, "stream:audio:chunk", payload);
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando stream:audio:chunk: %s", {current_exception_message()});
    }
}

void emit_stream_capture_state(BackendClientCore& core, const OptionalStreamId& stream_id,
                               const std::optional<std::string>& state, long long attempt, const std::string& message) {
    const std::string normalised = state ? ascii_lower(*state) : std::string();
    // An absent or empty id leaves the client's current stream as it was.
    if (stream_id && !stream_id->empty()) core.handler_state().set_current_stream_id(*stream_id);
    // Reconnecting counts as active because the session has not ended yet, and a state other than
    // these three leaves the flag alone. The comparison ignores case, while the payload below
    // carries the state as it was given.
    if (normalised == "connected" || normalised == "reconnecting")
        core.handler_state().set_capture_session_active(true);
    else if (normalised == "disconnected")
        core.handler_state().set_capture_session_active(false);
    if (!can_send(core)) return;
    try {
        Json payload = Json::object();
        payload["streamId"] = id_value(stream_id);
        payload["state"] = state ? Json(*state) : Json();
        payload["attempt"] = attempt;
        payload["message"] = message;
        payload["timestamp"] = now_ms(core);
        send(core, "stream:capture:state", payload);
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando stream:capture:state: %s", {current_exception_message()});
    }
}

void emit_stream_errorlog(BackendClientCore& core, const OptionalStreamId& stream_id, const std::string& stage,
                          long long attempt, const std::string& log_text) {
    if (!can_send(core)) return;
    try {
        Json payload = Json::object();
        payload["streamId"] = id_value(stream_id);
        payload["stage"] = stage;
        payload["attempt"] = attempt;
        payload["logText"] = log_text;
        payload["timestamp"] = now_ms(core);
        send(core, "stream:errorlog", payload);
    } catch (...) {
        log_exception("[WS_SENDING] Error enviando stream:errorlog: %s", {current_exception_message()});
    }
}

}  // namespace stelvane
