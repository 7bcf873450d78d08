/*
 * Finds and chooses recording sources by running pactl, one process per call.
 * active_capture_endpoints sends the listing through parse_sources and drops monitors and
 * unplugged inputs; the default is read and set with commands of their own. Ids carry
 * PULSE_ENDPOINT_PREFIX, added to the names pactl gives and removed by source_name_of on the way
 * back. Failures surface as AudioEndpointError, and the calls block until pactl ends or times out.
 */
#include "platform/pulse_audio_endpoints.h"

#include <QProcess>
#include <QStringList>

#include <QProcessEnvironment>
#include <utility>

namespace stelvane {

namespace {

std::string trim_newlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The tab count tells the level in pactl's listing: 0 for a source's heading, 1 for its fields, 2
// for the entries of Ports and Properties.
std::string strip_tabs(const std::string& line, int* depth) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '\t') ++i;
    *depth = static_cast<int>(i);
    return line.substr(i);
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct SourceBlock {
    std::string name;
    std::string description;
    std::string monitor_of_sink;
    std::string device_class;
    std::string active_port;
    std::vector<std::pair<std::string, bool>> ports;  // name, unplugged
};

// `pactl list sources` in the C locale. Its JSON form is not used: pactl 16
// writes "(null)" for any text with a non-ASCII character, which would lose
// every "Micrófono" a Spanish system names.
std::vector<SourceBlock> parse_sources(const std::string& text) {
    std::vector<SourceBlock> blocks;
    std::string section;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        int depth = 0;
        const std::string line = strip_tabs(raw, &depth);
        if (depth == 0) {
            if (starts_with(line, "Source #")) blocks.emplace_back();
            section.clear();
            continue;
        }
        if (blocks.empty()) continue;
        SourceBlock& b = blocks.back();
        if (depth == 1) {
            // A section lasts until the next line at depth 1, so entries under other headings are
            // not taken for ports or properties.
            section.clear();
            if (starts_with(line, "Name: ")) {
                b.name = line.substr(6);
            } else if (starts_with(line, "Description: ")) {
                b.description = line.substr(13);
            } else if (starts_with(line, "Monitor of Sink: ")) {
                b.monitor_of_sink = line.substr(17);
            } else if (starts_with(line, "Active Port: ")) {
                b.active_port = line.substr(13);
            } else if (line == "Ports:" || line == "Properties:") {
                section = line;
            }
        } else if (section == "Ports:" && depth == 2) {
            // "<name>: <description> (type: Mic, priority: 8700, ..., not available)"
            const std::size_t colon = line.find(": ");
            const std::string tail = ", not available)";
            // A port ending in "availability unknown)" does not match and counts as plugged in.
            // Without a ": " in the line, find gives npos and the whole line becomes the name.
            const bool unplugged =
                line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
            b.ports.emplace_back(line.substr(0, colon), unplugged);
        } else if (section == "Properties:" && depth == 2 && starts_with(line, "device.class = \"")) {
            // device.class = "monitor" leaves monitor" after the first 16 characters, then the
            // closing quote goes.
            b.device_class = trim_newlines(line.substr(16));
            if (!b.device_class.empty() && b.device_class.back() == '"') b.device_class.pop_back();
        }
    }
    return blocks;
}

// A monitor records what a sink plays, not a microphone. A real source shows n/a as its sink; the
// device class is a second sign.
bool is_monitor(const SourceBlock& b) {
    return (!b.monitor_of_sink.empty() && b.monitor_of_sink != "n/a") || b.device_class == "monitor";
}

// Judged by the active port alone, so an empty jack does not hide a source whose built-in
// microphone is in use. A source without ports, or with no matching active one, counts as plugged
// in.
bool is_unplugged(const SourceBlock& b) {
    for (const auto& [port, unplugged] : b.ports) {
        if (port == b.active_port) return unplugged;
    }
    return false;
}

std::string source_name_of(const std::string& id) {
    const std::string prefix = PULSE_ENDPOINT_PREFIX;
    if (id.compare(0, prefix.size(), prefix) != 0) {
        throw AudioEndpointError("not a PulseAudio endpoint id: " + id);
    }
    std::string name = id.substr(prefix.size());
    // pactl would read a leading "-" as an option of its own.
    if (name.empty() || name[0] == '-') throw AudioEndpointError("invalid PulseAudio source name: " + name);
    return name;
}

}  // namespace

PulseAudioEndpoints::PulseAudioEndpoints(std::string pactl_program, std::chrono::milliseconds timeout)
    : program_(std::move(pactl_program)), timeout_(timeout) {}

// Waits up to the timeout for the start and again for the end, plus a second after a kill: 3000 ms
// can mean about 7 s of blocking.
std::string PulseAudioEndpoints::run(const std::vector<std::string>& args) const {
    QProcess process;
    QStringList qargs;
    for (const std::string& a : args) qargs << QString::fromStdString(a);
    process.setProgram(QString::fromStdString(program_));
    // Untranslated field names, UTF-8 texts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(env);
    process.setArguments(qargs);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(static_cast<int>(timeout_.count()))) {
        throw AudioEndpointError(program_ + " could not be started: " + process.errorString().toStdString());
    }
    if (!process.waitForFinished(static_cast<int>(timeout_.count()))) {
        process.kill();
        process.waitForFinished(1000);
        throw AudioEndpointError(program_ + " did not answer in time");
    }
    const std::string out = process.readAllStandardOutput().toStdString();
    // Both are checked, because the exit code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::string err = trim_newlines(process.readAllStandardError().toStdString());
        throw AudioEndpointError(program_ + " " + (args.empty() ? std::string() : args.front()) + " failed (exit " +
                                 std::to_string(process.exitCode()) + "): " + err);
    }
    return out;
}

std::vector<AudioEndpoint> PulseAudioEndpoints::active_capture_endpoints() {
    const std::string out = run({"list", "sources"});
    std::vector<AudioEndpoint> endpoints;
    for (const SourceBlock& source : parse_sources(out)) {
        if (source.name.empty() || is_monitor(source) || is_unplugged(source)) continue;
        endpoints.push_back({PULSE_ENDPOINT_PREFIX + source.name, source.description});
    }
    return endpoints;
}

// The role is ignored, as PulseAudio keeps a single default source. The result is not filtered, so
// a monitor set as default is returned although active_capture_endpoints leaves it out.
std::optional<std::string> PulseAudioEndpoints::default_capture_endpoint(AudioDeviceRole) {
    const std::string name = trim_newlines(run({"get-default-source"}));
    if (name.empty()) return std::nullopt;
    return PULSE_ENDPOINT_PREFIX + name;
}

void PulseAudioEndpoints::set_default_capture_endpoint(const std::string& id, AudioDeviceRole) {
    // The id is checked before pactl is started, so a bad one throws and the default stays as it
    // was.
    run({"set-default-source", source_name_of(id)});
}

}  // namespace stelvane
