// ctest: TIMEOUT 120
// A private PulseAudio server with two null sources (microphones that record
// silence) and a null sink, whose monitor source must not be offered as a
// microphone. pactl reaches it through PULSE_SERVER; nothing touches the
// user's own sound server.
#include "platform/pulse_audio_endpoints.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <memory>
#include <string>

#include "app/modules/voice_audio_windows.h"
#include "app/modules/voice_dictation.h"
#include "app/modules/voice_dictation_windows.h"
#include "app/modules/voice_main_thread.h"
#include "base/log_capture.h"
#include "platform/fake_speech_runtime.h"
#include "support/env_guard.h"
#include "support/private_pulse_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace stelvane;

namespace {

class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside start() would only leave start() itself; the macro makes SetUp
        // stop as well, and the test body is then skipped.
        ASSERT_NO_FATAL_FAILURE(
            server.start(dir, guard,
                         "load-module module-null-source source_name=mic_one description=\"Micro Uno\"\n"
                         "load-module module-null-source source_name=mic_two description=\"Micrófono Dos\"\n"
                         "load-module module-null-sink sink_name=speakers description=Altavoces\n"
                         "set-default-source mic_one\n",
                         "mic_one"));
    }
    // gtest calls this even when SetUp has failed, so stop() must also cope with a server that
    // never came up.
    void TearDown() override {
        set_audio_endpoints(nullptr);
        server.stop();
    }

    // Members are destroyed in reverse order: the server goes first, then the guard, and last the
    // directory the server was started with. Keep this order when adding members.
    TempDir dir;
    EnvGuard guard;
    PrivatePulseServer server;
};

}  // namespace

// A null sink brings a source of its own, speakers.monitor, so the server holds three sources and
// a list of two shows that the monitor was left out.
TEST_F(PulseServerTest, ListsTheMicrophonesButNotTheMonitorOfASink) {
    PulseAudioEndpoints pulse;
    const std::vector<AudioEndpoint> got = pulse.active_capture_endpoints();
    ASSERT_EQ(got.size(), 2u);
    // An id is "{pulse}" followed by the source's name, while the friendly name is its
    // description. The accented one also shows that UTF-8 text comes through pactl unchanged.
    EXPECT_EQ(got[0].id, "{pulse}mic_one");
    EXPECT_EQ(got[0].friendly_name, "Micro Uno");
    EXPECT_EQ(got[1].id, "{pulse}mic_two");
    EXPECT_EQ(got[1].friendly_name, "Micrófono Dos");

    // The program's list for the page: the same sources as microphone entries.
    const std::vector<MicrophoneEntry> expected{{"{pulse}mic_one", "Micro Uno"}, {"{pulse}mic_two", "Micrófono Dos"}};
    EXPECT_EQ(list_windows_input_devices(), expected);
    EXPECT_EQ(list_audio_input_devices(), expected) << "this system's dictation lists the PulseAudio sources";
}

TEST_F(PulseServerTest, ReadsAndSwitchesTheDefaultSource) {
    PulseAudioEndpoints pulse;
    EXPECT_EQ(pulse.default_capture_endpoint(AudioDeviceRole::Multimedia), std::string("{pulse}mic_one"));
    pulse.set_default_capture_endpoint("{pulse}mic_two", AudioDeviceRole::Console);
    // The helper asks the server through pactl, so the switch is confirmed without relying on the
    // class under test.
    EXPECT_EQ(pactl({"get-default-source"}), "mic_two");
    // One default for every role.
    EXPECT_EQ(pulse.default_capture_endpoint(AudioDeviceRole::Console), std::string("{pulse}mic_two"));

    // In turn: a well-formed id of a source that does not exist, a real source without the prefix,
    // a name that pactl could take for an option, and a prefix with no name after it.
    for (const char* bad : {"{pulse}no_such_source", "mic_one", "{pulse}-h", "{pulse}"}) {
        EXPECT_THROW(pulse.set_default_capture_endpoint(bad, AudioDeviceRole::Multimedia), AudioEndpointError) << bad;
    }
    // Still the source chosen above: none of the refused calls may have moved the default.
    EXPECT_EQ(pactl({"get-default-source"}), "mic_two");
}

TEST_F(PulseServerTest, DictationSwitchesTheDefaultSourceForTheSessionAndPutsItBack) {
    ensure_voice_main_dispatcher();
    auto runtime = std::make_shared<FakeSpeechRuntime>();
    runtime->script_language(std::string("en-US"), FakeSpeechRuntime::compiles("en-US"));
    WindowsVoiceDictation::Options options;
    options.runtime = runtime;
    std::vector<std::string> errors;
    // Only the third callback keeps what it gets, the error codes, which are checked at the end of
    // the test.
    WindowsVoiceDictation backend([](const std::string&) {}, [](const std::string&) {},
                                  [&](const std::string& code) { errors.push_back(code); }, options);

    // A device may be given by its endpoint id or by its friendly name, and both of these mean the
    // same source. The second round also starts from the default that the first one put back.
    for (const char* device : {"{pulse}mic_two", "Micrófono Dos"}) {
        backend.start("en-US", std::string(device));
        EXPECT_EQ(pactl({"get-default-source"}), "mic_two") << device;
        backend.stop();
        EXPECT_EQ(pactl({"get-default-source"}), "mic_one") << device;
    }

    // A failed start puts the default back as well.
    runtime->script_start(FakeSpeechRuntime::StartScript::PlatformError, -2147467259);
    EXPECT_THROW(backend.start("en-US", std::string("{pulse}mic_two")), std::exception);
    EXPECT_EQ(pactl({"get-default-source"}), "mic_one");
    // stop() is called after a start that failed, so it has to accept that no session is running.
    backend.stop();

    // A source that vanished is refused without touching the default.
    EXPECT_THROW(backend.start("en-US", std::string("{pulse}unplugged")), std::exception);
    EXPECT_EQ(pactl({"get-default-source"}), "mic_one");
    // Failures of start() reach the caller as exceptions; none of them may be reported a second
    // time through the error callback.
    EXPECT_TRUE(errors.empty());
}

TEST_F(PulseServerTest, UnreachableServerIsAnErrorAndTheListIsEmpty) {
    // The private server keeps running; only the address is wrong, a socket path in the test's own
    // directory where nothing listens.
    guard.set("PULSE_SERVER", "unix:" + dir.path() + "/nobody-here");
    PulseAudioEndpoints pulse;
    EXPECT_THROW(pulse.active_capture_endpoints(), AudioEndpointError);
    EXPECT_THROW(pulse.default_capture_endpoint(AudioDeviceRole::Multimedia), AudioEndpointError);
    LogCapture logs;
    // The class throws, but the functions built on it do not pass the exception on: the list comes
    // back empty with a line in the log, the default is nullopt and binding returns false. A
    // caller therefore cannot tell an unreachable server from a machine without microphones by the
    // list alone.
    EXPECT_TRUE(list_windows_input_devices().empty());
    EXPECT_TRUE(logs.contains_substring("[voice] windows list input devices failed")) << logs.dump();
    EXPECT_EQ(get_default_input_device_id(), std::nullopt);
    EXPECT_FALSE(bind_default_input("{pulse}mic_two"));
}

TEST(PulseAudioEndpointsTest, MissingClientProgramIsAnError) {
    // The constructor takes the client program's path, so this case needs no server.
    PulseAudioEndpoints pulse("/nonexistent/pactl");
    EXPECT_THROW(pulse.active_capture_endpoints(), AudioEndpointError);
}

// pactl's answers from sound cards with jacks, played by a stand-in program
// (which insists on the C locale, as the real one translates its field names).
TEST(PulseAudioEndpointsTest, UnpluggedAndMonitorSourcesAreNotMicrophones) {
    TempDir dir;
    // As pactl 16 prints it in the C locale (trimmed to the fields read).
    const std::string listing =
        "Source #0\n"
        "\tState: SUSPENDED\n"
        "\tName: alsa_input.usb-mic\n"
        "\tDescription: Micrófono USB: Ñandú\n"
        "\tMonitor of Sink: n/a\n"
        "\tProperties:\n"
        "\t\tdevice.description = \"Micrófono USB\"\n"
        "\t\tdevice.class = \"sound\"\n"
        "\n"
        "Source #1\n"
        "\tName: alsa_input.pci.analog\n"
        "\tDescription: Front Mic\n"
        "\tMonitor of Sink: n/a\n"
        "\tPorts:\n"
        "\t\tanalog-input-front-mic: Front Microphone (type: Mic, priority: 8500, availability group: Legacy 1, "
        "not available)\n"
        "\t\tanalog-input-rear-mic: Rear Microphone (type: Mic, priority: 8200, available)\n"
        "\tActive Port: analog-input-front-mic\n"
        "\tFormats:\n"
        "\t\tpcm\n"
        "\n"
        "Source #2\n"
        "\tName: alsa_input.pci.rear\n"
        "\tDescription: Rear Mic\n"
        "\tMonitor of Sink: n/a\n"
        "\tPorts:\n"
        "\t\tanalog-input-rear-mic: Rear Microphone (type: Mic, priority: 8200, availability unknown)\n"
        "\tActive Port: analog-input-rear-mic\n"
        "\n"
        "Source #3\n"
        "\tName: alsa_output.pci.analog.monitor\n"
        "\tDescription: Monitor of Speakers\n"
        "\tMonitor of Sink: alsa_output.pci.analog\n"
        "\n"
        "Source #4\n"
        "\tName: bluez_source.handsfree\n"
        "\tDescription: \n"
        "\tMonitor of Sink: n/a\n"
        "\tProperties:\n"
        "\t\tdevice.class = \"monitor\"\n"
        "\n"
        "Source #5\n"
        "\tName: virtual_mic\n"
        "\tDescription: \n"
        "\tMonitor of Sink: n/a\n";
    // Three of the six sources must remain. Source 1 goes because its active port is "not
    // available", although its rear port is available: the active port decides. Source 2 stays, as
    // "availability unknown" does not mean unplugged. Source 3 names the sink it monitors, and
    // source 4 has "n/a" there but is given away by its device.class.
    dir.write("sources.txt", listing);
    // Under another locale the script prints a translated heading and still exits with 0, so a
    // caller that forgot LC_ALL would get an empty list instead of an error. "$*" joins the
    // arguments, so "list sources" has to arrive as exactly these words. Every other request,
    // including a switch of the default, fails with a message on standard error.
    dir.write("pactl",
              "#!/bin/sh\n"
              "[ \"$LC_ALL\" = C.UTF-8 ] || { echo 'Fuente #0'; exit 0; }\n"
              "case \"$*\" in\n"
              "  'list sources') cat '" +
                  dir.file("sources.txt") +
                  "' ;;\n"
                  "  'get-default-source') echo alsa_input.usb-mic ;;\n"
                  "  *) echo \"Failure: No such entity\" >&2; exit 1 ;;\n"
                  "esac\n");
    ASSERT_EQ(chmod(dir.file("pactl").c_str(), 0755), 0);
    PulseAudioEndpoints pulse(dir.file("pactl"));
    const std::vector<AudioEndpoint> got = pulse.active_capture_endpoints();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, "{pulse}alsa_input.usb-mic");
    // The description has a colon of its own, so a field may be split only at its first one.
    EXPECT_EQ(got[0].friendly_name, "Micrófono USB: Ñandú");
    EXPECT_EQ(got[1].id, "{pulse}alsa_input.pci.rear");
    EXPECT_EQ(got[2].id, "{pulse}virtual_mic");
    // A source with an empty description is still a microphone; its name is left empty and not
    // filled in from the id.
    EXPECT_EQ(got[2].friendly_name, "");
    // The script's answer ends with a newline, which must not become part of the id.
    EXPECT_EQ(pulse.default_capture_endpoint(AudioDeviceRole::Console), std::string("{pulse}alsa_input.usb-mic"));
    try {
        // This source was listed just above, so the id is a good one and the refusal comes from
        // the program's exit status of 1.
        pulse.set_default_capture_endpoint("{pulse}alsa_input.pci.rear", AudioDeviceRole::Console);
        ADD_FAILURE() << "a refused switch must throw";
    } catch (const AudioEndpointError& e) {
        // What the program wrote to standard error has to be part of the exception's text;
        // EXPECT_THROW could not check that.
        EXPECT_NE(std::string(e.what()).find("No such entity"), std::string::npos) << e.what();
    }
}
