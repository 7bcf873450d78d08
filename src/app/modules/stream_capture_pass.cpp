// One capture pass: the tools, the media address, the ffmpeg segmenter, its
// standard-error drain and the segment monitor. Runs on the capture thread,
// the drain on a thread of its own.
#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>

#include "app/modules/stream_capture_core.h"
#include "app/modules/stream_capture_folders.h"
#include "base/log.h"
#include "base/text.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// The low four bits of each draw pick one digit. The generator is thread_local, so captures
// running side by side need no lock for it.
std::string random_hex(std::size_t digits) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out;
    while (out.size() < digits) out += hex[rng() & 15];
    return out;
}

std::string make_pass_folder(const std::string& root) {
    std::error_code ec;
    const fs::path base = root.empty() ? fs::temp_directory_path(ec) : fs::path(root);
    // create_directory returns false without an error when the folder already exists, so a name
    // collision just leads to another random name. A root that cannot be written to uses up the
    // 100 tries and ends in the exception below.
    for (int i = 0; i < 100; ++i) {
        const fs::path dir = base / (STREAM_CAPTURE_FOLDER_PREFIX + random_hex(12));
        if (fs::create_directory(dir, ec)) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            return dir.string();
        }
    }
    throw std::runtime_error("no se pudo crear la carpeta temporal: " + ec.message());
}

}  // namespace

// Looks both tools up and, on macOS only, has missing ones prepared and looks again. A tool still
// missing leaves as MediaToolsError, which _run_loop treats as final instead of retrying.
std::pair<std::string, std::string> StreamCaptureCore::_resolve_media_tools() {
    const MediaToolsPlatform platform = environment.platform();
    auto yt_dlp = resolve_media_binary("yt-dlp", platform);
    auto ffmpeg = resolve_media_binary("ffmpeg", platform);
    if ((!yt_dlp || !ffmpeg) && platform.os_name == "Darwin") {
        try {
            ensure_macos_tools(media_tool_folder(platform), platform);
        } catch (const MediaToolsError&) {
            // Passed on as it is, without the prefix that the next handler puts before other
            // errors.
            throw;
        } catch (const std::exception& e) {
            throw MediaToolsError(std::string("No se pudieron preparar herramientas de media: ") + e.what());
        }
        yt_dlp = resolve_media_binary("yt-dlp", platform);
        ffmpeg = resolve_media_binary("ffmpeg", platform);
    }
    if (!yt_dlp || !ffmpeg) {
        // Read by the backend's staff and shown to nobody else: which tool,
        // and what the streamer can do about it.
        const std::string missing = !yt_dlp && !ffmpeg ? "yt-dlp y ffmpeg" : !yt_dlp ? "yt-dlp" : "ffmpeg";
        throw MediaToolsError("No se encontraron yt-dlp/ffmpeg. Falta " + missing +
                              " en las carpetas del programa; reinstalar Stelvane los recupera. El instalador los "
                              "incluye automáticamente.");
    }
    return {*yt_dlp, *ffmpeg};
}

// Returns the first line that yt-dlp -g prints. An empty result means that the run was stopped, so
// the caller has to look at _running before using it. The failures found here throw
// MediaAddressError, which makes the retry loop report them under "yt-dlp" and not "ffmpeg".
std::string StreamCaptureCore::_resolve_stream_url(const std::string& yt_dlp, const std::string& source_url) {
    // A stop ends a slow yt-dlp at once instead of holding the thread for 30 s.
    const ChildRunResult run = run_child_to_completion({yt_dlp, "-g", source_url}, environment.yt_dlp_timeout,
                                                       [this] { return !_running.load(); });
    if (!run.started) throw MediaAddressError("yt-dlp (" + yt_dlp + "): " + run.start_error);
    // Checked before the exit code, so that a yt-dlp ended by a stop is not reported as a failed
    // one.
    if (run.cancelled) return {};
    if (run.timed_out)
        throw MediaAddressError("yt-dlp no respondió en " + std::to_string(environment.yt_dlp_timeout.count() / 1000) +
                                " segundos");
    if (run.exit_code != 0) {
        const std::string err = py_strip(run.err);
        throw MediaAddressError(err.empty() ? "yt-dlp falló" : redact_url_secrets(err));
    }
    const std::string out = py_strip(run.out);
    if (out.empty()) throw MediaAddressError("yt-dlp no devolvió URL");
    // yt-dlp can print several addresses, one per line, for example video and audio apart. With a
    // single line find returns npos and substr keeps the whole text.
    std::string first = out.substr(0, out.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // The address becomes ffmpeg's input: only a web address, never an option
    // or another protocol (file:, concat:, …) that would read local files.
    if (!is_safe_media_url(first)) throw MediaAddressError("yt-dlp devolvió una URL no válida");
    return first;
}

// Looks at the run flag again after the slow steps and returns early, without an exception, when
// the capture was stopped. Whatever the pass has made by then is held in _output_dir and _process,
// where the clean-ups of _run_loop find it.
void StreamCaptureCore::_start_ffmpeg_pipeline(const std::string& source_url) {
    const auto tools = _resolve_media_tools();
    const std::string direct_url = _resolve_stream_url(tools.first, source_url);
    // Stopped while yt-dlp ran: no ffmpeg, no CONNECTED after the stop returned.
    if (!_running.load()) return;
    const std::string shown = redact_url_secrets(direct_url);
    const std::string preview = code_point_count(shown) > 80 ? cut_code_points(shown, 80) + "..." : shown;
    log_info("[STREAM_CAPTURE] ffmpeg iniciando source=%s direct_url=%s",
             {cut_code_points(redact_url_secrets(source_url), 60), preview});

    const std::string folder = make_pass_folder(environment.temp_root);
    {
        std::lock_guard<std::mutex> l(fields_m);
        // Recorded before any later step can throw; a folder missing from this field would be left
        // on disk when the pass ends.
        _output_dir = folder;
    }
    // A quit while the folder was made: the pass's end removes it.
    if (!_running.load()) return;
    const std::string session_id = random_hex(8);
    // The zero-padded number makes the name sort in _monitor_segments follow the recording order:
    // 000009 comes before 000010, where unpadded 10 would sort before 9.
    const std::string output_pattern = (fs::path(folder) / ("chunk_" + session_id + "_%06d.ogg")).string();
    // The -reconnect options belong to the input and have to stand before -i; what follows the
    // address shapes the output: no video, one channel, 16 kHz, Opus at 16 kbit/s, cut every
    // segment_seconds. -nostats keeps the progress line out of standard error, whose tail goes
    // into the error report.
    const std::vector<std::string> argv = {tools.second,
                                           "-hide_banner",
                                           "-loglevel",
                                           "info",
                                           "-nostats",
                                           "-y",
                                           "-reconnect",
                                           "1",
                                           "-reconnect_at_eof",
                                           "1",
                                           "-reconnect_streamed",
                                           "1",
                                           "-reconnect_delay_max",
                                           "10",
                                           "-i",
                                           direct_url,
                                           "-vn",
                                           "-ac",
                                           "1",
                                           "-ar",
                                           "16000",
                                           "-c:a",
                                           "libopus",
                                           "-b:a",
                                           "16k",
                                           "-application",
                                           "voip",
                                           "-f",
                                           "segment",
                                           "-segment_time",
                                           std::to_string(segment_seconds),
                                           "-reset_timestamps",
                                           "1",
                                           output_pattern};
    {
        // The tail belongs to one pass: if it were kept, the exit report could quote the lines of
        // the previous ffmpeg.
        std::lock_guard<std::mutex> l(_stderr_tail_lock);
        _stderr_tail.clear();
    }
    std::string error;
    std::shared_ptr<ChildProcess> process =
        ChildProcess::spawn(argv, ChildProcess::Stream::Null, ChildProcess::Stream::Pipe, &error);
    if (!process) throw std::runtime_error("ffmpeg (" + tools.second + "): " + error);
    {
        std::lock_guard<std::mutex> l(fields_m);
        _process = process;
    }
    // A quit that came while ffmpeg was starting found no process to end, and
    // the pass's own stop would wait for it: it ends here, at once.
    if (!_running.load()) {
        std::shared_ptr<ChildProcess> mine;
        {
            std::lock_guard<std::mutex> l(fields_m);
            // Taken only if the field still holds the process started here. If a clean-up was
            // faster, mine stays empty and ending ffmpeg is left to that clean-up.
            if (_process == process) mine.swap(_process);
        }
        if (mine && !mine->poll()) {
            mine->kill();
            mine->wait_for(std::chrono::seconds(1));
        }
        return;
    }
    _start_stderr_drain();
}

// Hands the read end of ffmpeg's standard error to a thread that keeps emptying it, since a full
// pipe would block ffmpeg in its next write. The thread owns the descriptor and closes it after
// the last read. It holds the core through self and keeps only the newest _stderr_tail_limit code
// points.
void StreamCaptureCore::_start_stderr_drain() {
    std::shared_ptr<ChildProcess> process;
    {
        std::lock_guard<std::mutex> l(fields_m);
        process = _process;
    }
    if (!process) return;
    const int fd = process->take_stderr_fd();
    if (fd < 0) return;
    std::thread drain([self = shared_from_this(), fd] {
        std::string pending;
        char buf[4096];
        for (;;) {
            const long got = read_child_pipe(fd, buf, sizeof buf);
            if (got <= 0) break;
            pending.append(buf, static_cast<std::size_t>(got));
            std::size_t cut;
            std::string lines;
            // Moves the complete lines out of pending. A read of "a\r\nb\rc" yields the lines "a"
            // and "b" and leaves "c" to be continued by the next read.
            while ((cut = pending.find_first_of("\r\n")) != std::string::npos) {
                // "\r\n" and a lone "\r" both end a line, which keeps one "\n".
                std::size_t next = cut + 1;
                if (pending[cut] == '\r') {
                    if (next == pending.size()) break;  // a "\n" may follow in the next read
                    if (pending[next] == '\n') ++next;
                }
                lines += pending.substr(0, cut) + "\n";
                pending.erase(0, next);
            }
            if (lines.empty()) continue;
            std::lock_guard<std::mutex> l(self->_stderr_tail_lock);
            self->_stderr_tail += lines;
            const std::size_t n = code_point_count(self->_stderr_tail);
            if (n > self->_stderr_tail_limit) {
                // The limit counts code points, so the cut is made in UTF-32; cutting the bytes
                // could split a multi-byte character at the front of the tail.
                const std::u32string all = utf8_to_u32(self->_stderr_tail);
                self->_stderr_tail = u32_to_utf8(all.substr(all.size() - self->_stderr_tail_limit));
            }
        }
        // The rest is a line without an end, or one whose "\r" was held back above. It is added
        // too, so that a last message without a newline still reaches the report.
        if (!pending.empty()) {
            if (pending.back() == '\r') pending.back() = '\n';
            std::lock_guard<std::mutex> l(self->_stderr_tail_lock);
            self->_stderr_tail += pending;
            const std::u32string all = utf8_to_u32(self->_stderr_tail);
            if (all.size() > self->_stderr_tail_limit)
                self->_stderr_tail = u32_to_utf8(all.substr(all.size() - self->_stderr_tail_limit));
        }
        close_child_pipe(fd);
    });
    std::lock_guard<std::mutex> l(fields_m);
    // Move-assigning over a joinable std::thread calls std::terminate, so the field has to be
    // emptied first.
    if (_stderr_thread.joinable()) _stderr_thread.join();  // never: the last pass's drain was joined
    _stderr_thread = std::move(drain);
}

std::string StreamCaptureCore::_get_stderr_tail() {
    std::lock_guard<std::mutex> l(_stderr_tail_lock);
    return _stderr_tail;
}

// Takes a quiet file as a finished one: the size must be above zero and the same 200 ms apart, and
// the last write at least 500 ms old. A file of 30000 bytes at both looks but written 300 ms ago
// is refused. False only means not now, since the monitor asks again on its next round; it also
// covers a vanished file and a stop during the sleep.
bool StreamCaptureCore::_is_file_ready(const std::string& path) {
    std::error_code ec;
    const auto size1 = fs::file_size(path, ec);
    if (ec) return false;
    if (!sleep_while_running(std::chrono::milliseconds(200))) return false;
    const auto size2 = fs::file_size(path, ec);
    if (ec || size1 == 0 || size1 != size2) return false;
    const auto mtime = fs::last_write_time(path, ec);
    if (ec) return false;
    const auto age = fs::file_time_type::clock::now() - mtime;
    return age >= std::chrono::milliseconds(500);
}

// Polls the pass folder while ffmpeg runs and hands finished segments to _emit_chunk in name
// order. It returns quietly after a stop or when a clean-up has taken the process. A stall, a
// folder that cannot be listed and the end of ffmpeg, even with exit code 0, leave as exceptions,
// which _run_loop reports as a failed pass.
void StreamCaptureCore::_monitor_segments() {
    // A sent segment can still be in the folder on the next round, and this set keeps it from
    // being sent twice. It can be local because each pass has its own folder.
    std::set<std::string> sent_files;
    // The stall limit runs on the steady clock: a wall-clock step must not end a pass.
    auto last_progress = std::chrono::steady_clock::now();
    // With segments of 15 s a pass may go 30 s without a new one, which leaves the first segment
    // time to be recorded and then to pass the readiness test.
    const auto stall_limit = std::chrono::seconds(2 * static_cast<long long>(segment_seconds));
    // Copies the shared_ptr under the lock, so that the process object outlives the poll even if a
    // stop clears the field meanwhile.
    auto current_process = [this] {
        std::lock_guard<std::mutex> l(fields_m);
        return _process;
    };
    auto current_dir = [this] {
        std::lock_guard<std::mutex> l(fields_m);
        return _output_dir;
    };
    std::shared_ptr<ChildProcess> process;
    while (_running.load() && (process = current_process()) && !process->poll()) {
        const auto dir = current_dir();
        if (!dir) {
            sleep_while_running(std::chrono::milliseconds(250));
            continue;
        }
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ogg") == 0) names.push_back(name);
        }
        // The loop above ends alike on an error and at the end of the folder; only ec tells the
        // two apart.
        if (ec) {
            if (!_running.load()) break;  // a stop removed the folder
            throw fs::filesystem_error("no se pudo listar la carpeta de segmentos", *dir, ec);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (!_running.load()) break;
            if (sent_files.count(name)) continue;
            const std::string path = (fs::path(*dir) / name).string();
            if (!_is_file_ready(path)) continue;
            sent_files.insert(name);
            last_progress = std::chrono::steady_clock::now();
            // The callback runs on this thread, and the file disappears with the pass folder, so a
            // receiver has to read or copy it before the pass ends.
            _emit_chunk(path);
        }
        // A stop during the round must not go on to be judged as a stall.
        if (!_running.load()) break;
        if (std::chrono::steady_clock::now() - last_progress > stall_limit)
            throw std::runtime_error("No se generaron chunks en el tiempo esperado");
        sleep_while_running(std::chrono::milliseconds(500));
    }
    // With the flag still up and a process in hand, the loop can only have ended because ffmpeg
    // exited by itself.
    if (!_running.load() || !process) return;
    const auto exit_code = process->poll();
    if (!exit_code) return;
    // The process has ended: the drain reaches the pipe's end at once, and
    // waiting for it keeps ffmpeg's last lines in the report.
    join_stderr_drain();
    const std::string tail = _get_stderr_tail();
    std::string err_msg = "ffmpeg exit_code=" + std::to_string(*exit_code);
    if (!tail.empty())
        err_msg += " stderr=" + cut_code_points(py_strip(tail), 3000);
    else
        err_msg += " (sin stderr)";
    // ffmpeg echoes its input address, signature and all.
    err_msg = redact_url_secrets(err_msg);
    log_error("[STREAM_CAPTURE] ffmpeg finalizó: %s", {err_msg});
    throw std::runtime_error(err_msg);
}

}  // namespace stelvane
