// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 120
// The local microphone path on the real island overlay: the microphone dialog
// opened over the island and answered, buffers from the audio thread turning
// into the page's speech script, and the overlay's clean-up stopping the
// recording. The audio backend is scripted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "app/modules/audio_capture.h"
#include "app/modules/vad_processor.h"
#include "app/ui/microphone_selector.h"
#include "island/controller/non_zero_is_speech.h"
#include "island/controller/overlay_local_microphone.h"
#include "island/island_test_support.h"
#include "platform/fake_audio_input.h"

namespace stelvane {

namespace {

using island_test::NonZeroIsSpeech;

}  // namespace

TEST(OverlayMicrophonePage, TheDialogOverTheIslandThePageScriptAndTheCleanUp) {
    qApp->setQuitOnLastWindowClosed(false);
    TempDir config;
    QPointer<TransparentOverlay> overlay = new TransparentOverlay(false, island_test::test_environment(config.path()));
    overlay->show();
    ASSERT_TRUE(wait_until([&] { return overlay->page_loaded(); }, PAGE_LOAD_BOUND_MS));
    QWebEnginePage* page = overlay->web_view()->page();
    island_test::js(page,
                    "window.emulateEvents={trigger:function(n){(window.__speech=window.__speech||[]).push(n);}}; 1");

    auto backend = std::make_shared<FakeAudioInputBackend>();
    backend->devices = {{std::string("Micro USB"), 1, 48000.0}, {std::string("Headset"), 2, 16000.0}};
    overlay->set_local_microphone(std::make_unique<OverlayLocalMicrophone>(
        make_overlay_microphone_window(*overlay),
        [backend](std::function<void(const std::string&)> consumer) {
            return std::make_unique<AudioCapture>(std::move(consumer), 16000, 1024, 1, AudioSampleFormat::Int16,
                                                  backend);
        },
        [] { return std::make_unique<VADProcessor>(16000, 30, 300, 3, std::make_unique<NonZeroIsSpeech>()); }));
    OverlayLocalMicrophone& mic = overlay->local_microphone();
    mic.initialize_audio();

    // The user takes the second microphone in the dialog.
    QWidget* dialog_parent = nullptr;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<MicrophoneSelector*>(w);
            if (!d || !d->isVisible()) continue;
            dialog_parent = d->parentWidget();
            d->mic_combo()->setCurrentIndex(1);
            d->start_button()->click();
            return;
        }
        ADD_FAILURE() << "no microphone dialog";
    });
    mic.start_microphone_selection();
    EXPECT_EQ(dialog_parent, overlay.data());
    ASSERT_TRUE(mic.audio_capture()->is_recording());
    EXPECT_EQ(mic.audio_capture()->_active_device_index(), 1);

    // Speech delivered on a thread of its own, as the audio library does.
    const auto stream = backend->last_stream();
    std::thread audio_thread([stream] {
        for (int i = 0; i < 3; ++i) stream->deliver(std::string(2048, '\x11'));
    });
    audio_thread.join();
    // One script for the "no speech" sent at the start, one for the onset.
    const Json expected = Json::array({"ExpandedTest", "ExpandedTest"});
    EXPECT_TRUE(wait_until([&] { return island_test::js_json(page, "window.__speech||[]") == expected; }, 10000))
        << island_test::js_json(page, "window.__speech||[]").dump();
    EXPECT_EQ(mic.last_speech_state(), true);

    overlay->cleanup();
    EXPECT_FALSE(mic.audio_capture()->is_recording()) << "the clean-up stops the recording";
    delete overlay.data();
}

}  // namespace stelvane
