/*
 * Checks how microphones are listed, how the default capture device is switched and put back, and
 * which error codes are read out of failures. The fixture installs a fake endpoint store and a
 * fake PortAudio probe through global setters before each test and clears them afterwards, so the
 * functions under test reach the fakes without being handed them. Tests prepare endpoints and a
 * default per role, call the functions, then look at the recorded switches, the resulting defaults
 * and the captured log. Save comes before bind, and bind before restore, because binding
 * overwrites the defaults that restore needs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/modules/voice_audio_windows.h"
#include "app/modules/voice_dictation_windows_support.h"
#include "base/log_capture.h"
#include "base/text.h"
#include "platform/audio_device_probe.h"
#include "platform/fake_audio_device_probe.h"
#include "platform/fake_audio_endpoints.h"
#include "platform/speech_runtime.h"

using namespace stelvane;
using Role = AudioDeviceRole;

namespace {

class VoiceEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoints = std::make_shared<FakeAudioEndpoints>();
        probe = std::make_shared<FakeAudioDeviceProbe>();
        set_audio_endpoints(endpoints);
        set_audio_device_probe(probe);
    }
    void TearDown() override {
        set_audio_endpoints(nullptr);
        set_audio_device_probe(nullptr);
    }
    // Preparing defaults through set_default is not recorded as a switch, so tests can still
    // expect switches() to be empty after calling this.
    void two_mics_with_defaults(const std::string& console, const std::string& multimedia) {
        endpoints->set_endpoints({{"{0.0.1.00000000}.{aaa}", "Headset"}, {"{0.0.1.00000000}.{bbb}", "Desk mic"}});
        endpoints->set_default(Role::Console, console);
        endpoints->set_default(Role::Multimedia, multimedia);
    }

    std::shared_ptr<FakeAudioEndpoints> endpoints;
    std::shared_ptr<FakeAudioDeviceProbe> probe;
    LogCapture logs;
};

// These must match the ids written out in two_mics_with_defaults, or binding would refuse them as
// unknown.
const std::string A = "{0.0.1.00000000}.{aaa}";
const std::string B = "{0.0.1.00000000}.{bbb}";

}  // namespace

TEST_F(VoiceEndpointsTest, ListTrimsLabelsBlankNamesAndDropsEmptyAndRepeatedIds) {
    // Ids are trimmed before they are compared, so the fourth entry repeats {id-1} and the first
    // label, Headset, wins. The comparison respects case, which keeps {ID-1} as a separate device.
    // A blank name only loses its label, while a blank id removes the entry.
    endpoints->set_endpoints({{"  {id-1}  ", " Headset "},
                              {"{id-2}", "   "},
                              {"   ", "Ghost"},
                              {"{id-1}", "Same id again"},
                              {"{ID-1}", "Case differs"}});
    const std::vector<MicrophoneEntry> expected{
        {"{id-1}", "Headset"}, {"{id-2}", "Micrófono"}, {"{ID-1}", "Case differs"}};
    EXPECT_EQ(list_windows_input_devices(), expected);
    EXPECT_EQ(voice_dictation_windows::list_audio_input_devices(), expected);
    EXPECT_EQ(probe->initialized, 0) << "PortAudio is only the fallback";
}

TEST_F(VoiceEndpointsTest, ListingFailureIsLoggedAndFallsBackToPortAudio) {
    endpoints->fail_listing(true);
    probe->devices = {{std::string("Built-in Microphone"), 2},
                      {std::string("Speakers"), 0},
                      {std::nullopt, 1},
                      {std::string("pulse"), 32}};
    EXPECT_TRUE(list_windows_input_devices().empty());
    EXPECT_TRUE(logs.contains_substring("[voice] windows list input devices failed")) << logs.dump();

    const std::vector<MicrophoneEntry> expected{
        {"Built-in Microphone", "Built-in Microphone"}, {"Entrada 2", "Entrada 2"}, {"pulse", "pulse"}};
    EXPECT_EQ(voice_dictation_windows::list_audio_input_devices(), expected);
    EXPECT_EQ(probe->initialized, 1);
    // Each successful initialize must be matched by one terminate.
    EXPECT_EQ(probe->terminated, 1);
}

// Here the endpoint listing succeeds but is empty, which triggers the fallback just as a failure
// does. Two devices with the same name stay as two identical entries.
TEST_F(VoiceEndpointsTest, NoActiveEndpointFallsBackToPortAudioWhichIsNotDeduplicated) {
    probe->devices = {{std::string("USB Mic"), 1}, {std::string("USB Mic"), 1}};
    const std::vector<MicrophoneEntry> expected{{"USB Mic", "USB Mic"}, {"USB Mic", "USB Mic"}};
    EXPECT_EQ(voice_dictation_windows::list_audio_input_devices(), expected);
}

TEST_F(VoiceEndpointsTest, PortAudioFailureMidwayGivesNothingAndStillCloses) {
    probe->devices = {{std::string("a"), 1}, {std::string("b"), 1}, {std::string("c"), 1}, {std::string("d"), 1}};
    // Devices before the failing index have already been read, yet the result is empty: a partial
    // list is never returned.
    probe->fail_at_index = 3;
    EXPECT_TRUE(voice_dictation_windows::_list_portaudio_input_devices().empty());
    EXPECT_EQ(probe->terminated, 1);
    EXPECT_TRUE(logs.contains_substring("portaudio fallback listing of input devices failed")) << logs.dump();

    probe->fail_at_index.reset();
    probe->fail_initialize = true;
    EXPECT_TRUE(voice_dictation_windows::_list_portaudio_input_devices().empty());
}

TEST_F(VoiceEndpointsTest, DefaultIsTheMultimediaRoleAndAFailureGivesNone) {
    // Different defaults per role show which one is read: A would mean Console, B means
    // Multimedia.
    two_mics_with_defaults(A, B);
    EXPECT_EQ(get_default_input_device_id(), B);
    // An empty default and a failed read both come back as nullopt; the log line is checked after
    // the failed read.
    endpoints->set_default(Role::Multimedia, std::string());
    EXPECT_EQ(get_default_input_device_id(), std::nullopt);
    endpoints->fail_reading(Role::Multimedia, true);
    EXPECT_EQ(get_default_input_device_id(), std::nullopt);
    EXPECT_TRUE(logs.contains_substring("[voice] get default input device failed")) << logs.dump();
}

TEST_F(VoiceEndpointsTest, BindSwitchesConsoleThenMultimediaAndLeavesCommunications) {
    two_mics_with_defaults(A, A);
    endpoints->set_default(Role::Communications, A);
    // The padding shows that the id is stripped before it is looked up and set.
    EXPECT_TRUE(bind_default_input("  " + B + "  "));
    // The order matters as well as the content, since switches() records each change in sequence.
    const std::vector<std::pair<Role, std::string>> expected{{Role::Console, B}, {Role::Multimedia, B}};
    EXPECT_EQ(endpoints->switches(), expected);
    EXPECT_EQ(endpoints->current_default(Role::Communications), A);
}

TEST_F(VoiceEndpointsTest, BindRefusals) {
    two_mics_with_defaults(A, A);
    struct Case {
        std::string id;
        bool logs_warning;
    };
    // Blank ids are refused silently, unknown ones with a warning. Headset is a label of an
    // existing microphone, which shows that only ids are matched.
    for (const Case& c : std::vector<Case>{{"", false}, {"   ", false}, {"{unplugged}", true}, {"Headset", true}}) {
        // A new capture for each case keeps a warning from an earlier id out of this check.
        LogCapture local;
        EXPECT_FALSE(bind_default_input(c.id)) << c.id;
        EXPECT_EQ(
            local.contains(LogLevel::Warning, "[voice] device id not found among capture endpoints: " + py_strip(c.id)),
            c.logs_warning)
            << c.id << local.dump();
        if (!c.logs_warning) {
            EXPECT_TRUE(local.records().empty()) << local.dump();
        }
    }
    EXPECT_TRUE(endpoints->switches().empty());
    // Of the four cases only the two non-blank ids cause a listing, one each.
    EXPECT_EQ(endpoints->list_calls(), 2) << "a blank id never reaches the platform";
}

TEST_F(VoiceEndpointsTest, AHalfDoneSwitchPutsTheConsoleRoleBack) {
    two_mics_with_defaults(A, A);
    // Console is switched first, so it already points at B when Multimedia fails and has to be
    // returned to A.
    endpoints->fail_setting(Role::Multimedia, true);
    EXPECT_FALSE(bind_default_input(B));
    EXPECT_EQ(endpoints->current_default(Role::Console), A);
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), A);
    EXPECT_TRUE(logs.contains_substring("[voice] bind default input failed for " + B)) << logs.dump();
}

TEST_F(VoiceEndpointsTest, RestorePutsEachRoleBackToItsOwnDefault) {
    // Before the session the roles pointed at different microphones.
    two_mics_with_defaults(A, B);
    const SavedDefaultInput saved = save_default_input();
    EXPECT_EQ(saved.console, A);
    EXPECT_EQ(saved.multimedia, B);
    // Multimedia already is B, so this bind only changes what Console points at; a restore using
    // one shared id would get one of the two roles wrong.
    ASSERT_TRUE(bind_default_input(B));
    restore_default_input(saved);
    EXPECT_EQ(endpoints->current_default(Role::Console), A);
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), B);
}

TEST_F(VoiceEndpointsTest, RestoreSkipsUnreadableRolesAndVanishedEndpoints) {
    two_mics_with_defaults(A, A);
    endpoints->fail_reading(Role::Console, true);
    // The failed Console read is saved as nullopt, while Multimedia is still saved as A. Restore
    // then treats each role separately.
    const SavedDefaultInput saved = save_default_input();
    EXPECT_EQ(saved.console, std::nullopt);
    EXPECT_EQ(saved.multimedia, A);
    endpoints->fail_reading(Role::Console, false);
    ASSERT_TRUE(bind_default_input(B));
    restore_default_input(saved);
    EXPECT_EQ(endpoints->current_default(Role::Console), B) << "an unreadable default is not invented";
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), A);

    // The saved microphone was unplugged during the session.
    ASSERT_TRUE(bind_default_input(B));
    endpoints->set_endpoints({{B, "Desk mic"}});
    // A is no longer among the endpoints, so restore warns and leaves B in place instead of
    // setting a dead id.
    restore_default_input({A, A});
    EXPECT_EQ(endpoints->current_default(Role::Multimedia), B);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "[voice] device id not found among capture endpoints: " + A));
}

TEST_F(VoiceEndpointsTest, RestoreOfNothingDoesNothing) {
    two_mics_with_defaults(A, A);
    // A default-constructed save has no role to restore, so it returns before listing endpoints,
    // as a missing or empty id does.
    restore_default_input(SavedDefaultInput());
    restore_default_input_device_id(std::nullopt);
    restore_default_input_device_id(std::string());
    EXPECT_TRUE(endpoints->switches().empty());
    EXPECT_EQ(endpoints->list_calls(), 0);
    EXPECT_TRUE(logs.records().empty()) << logs.dump();
}

TEST_F(VoiceEndpointsTest, RestoreFailureIsLoggedNotThrown) {
    two_mics_with_defaults(B, B);
    endpoints->fail_setting(Role::Console, true);
    EXPECT_NO_THROW(restore_default_input({A, A}));
    EXPECT_TRUE(logs.contains_substring("[voice] restore default input failed")) << logs.dump();
}

TEST_F(VoiceEndpointsTest, PrivacyCodesAndTheErrorCodeOfAFailure) {
    using voice_dictation_windows::_oserror_hresult;
    EXPECT_EQ(SPEECH_PRIVACY_HRESULTS.count(static_cast<std::int32_t>(0x80045509u)), 1u);
    EXPECT_EQ(SPEECH_PRIVACY_HRESULTS.count(static_cast<std::int32_t>(0x800455D9u)), 1u);
    // The code is a signed 32-bit value: 0x80045509 is 2147767561 unsigned, and subtracting 2^32
    // gives -2147199735.
    EXPECT_EQ(_oserror_hresult(
                  std::make_exception_ptr(SpeechPlatformError("refused", static_cast<std::int32_t>(0x80045509u)))),
              -2147199735);
    // Without a code the answer is nullopt, whether the exception is of another type, carries
    // none, or the pointer is null.
    EXPECT_EQ(_oserror_hresult(std::make_exception_ptr(std::runtime_error("plain"))), std::nullopt);
    EXPECT_EQ(_oserror_hresult(std::make_exception_ptr(SpeechPlatformError("no code"))), std::nullopt);
    EXPECT_EQ(_oserror_hresult(nullptr), std::nullopt);
}
