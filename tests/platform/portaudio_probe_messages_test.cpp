// ctest: TIMEOUT 120
// The real PortAudio device probe where ALSA cannot find its card and no JACK
// server answers (as on many desktops, and in every test's namespaces): the
// libraries' own failure reports stay off standard error and go to the log
// at debug level, and the probe still answers.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <string>

#include "base/log.h"
#include "base/log_capture.h"
#include "platform/audio_device_probe.h"
#include "support/captured_output.h"
#include "support/env_guard.h"

namespace stelvane {

namespace {

bool has_library_noise(const std::string& err) {
    for (const char* mark : {"ALSA lib", "jack server", "Cannot connect to server", "JackShm"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

TEST(PortAudioProbeMessages, TheAudioLibrariesReportsStayOffStandardErrorAndReachTheLog) {
    EnvGuard env;
    // A card no machine has: ALSA reports it whatever cards this one has.
    env.set("ALSA_CARD", "StelvaneNoSuchCard");
    const LogLevel level = logging_level();
    logging_set_level(LogLevel::Debug);

    // PortAudio left to itself, before the probe: the libraries do speak here.
    testing::internal::CaptureStderr();
    const PaError raw = Pa_Initialize();
    if (raw == paNoError) Pa_Terminate();
    const std::string raw_err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(raw, paNoError);
    ASSERT_TRUE(has_library_noise(raw_err)) << raw_err;
    const bool jack_spoke = raw_err.find("Cannot connect to server") != std::string::npos;

    LogCapture logs;
    testing::internal::CaptureStderr();
    std::unique_ptr<AudioDeviceProbe> probe = make_portaudio_device_probe();
    probe->initialize();
    const int devices = probe->device_count();
    probe->terminate();
    // Twice: the second start finds the libraries quiet as well.
    probe->initialize();
    probe->terminate();
    const std::string err = testing::internal::GetCapturedStderr();
    logging_set_level(level);

    EXPECT_GE(devices, 0);
    EXPECT_FALSE(has_library_noise(err)) << err;
    EXPECT_GT(count_logs_where(logs,
                               [](const CapturedRecord& r) {
                                   return r.level == LogLevel::Debug && r.message.rfind("[AUDIO] ALSA ", 0) == 0 &&
                                          r.message.find("StelvaneNoSuchCard") != std::string::npos;
                               }),
              0u)
        << logs.dump();
    if (jack_spoke) {
        EXPECT_GT(count_logs_where(logs,
                                   [](const CapturedRecord& r) {
                                       return r.level == LogLevel::Debug &&
                                              r.message.rfind("[AUDIO] JACK Cannot connect to server", 0) == 0;
                                   }),
                  0u)
            << logs.dump();
    }
}

}  // namespace

}  // namespace stelvane
