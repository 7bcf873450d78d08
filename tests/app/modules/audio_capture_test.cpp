// The local microphone capture on a scripted audio backend: the device list,
// the start/stop contract the dictation and the overlay rely on, buffers
// handed on in order on the recording thread, the queue kept across a stop,
// consumer failures, and a recording thread that outlived its stop's wait.
// (The same capture on PortAudio and a PulseAudio source:
// tests/platform/portaudio_capture_test.cpp.)
#include "app/modules/audio_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_audio_input.h"
#include "shell/shell_test_helpers.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// Collects what the consumer received. add() runs on the recording thread while the test thread
// polls, so both vectors change under one lock, and blocks[i] and threads[i] describe the same
// consumer call.
struct Received {
    void add(const std::string& block) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(block);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy taken under the lock, so the caller can compare it while the recording thread
    // goes on adding.
    std::vector<std::string> got() const {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks;
    }
    // Goes through got(), which takes the mutex itself. The mutex is not recursive, so this must
    // not be called with the lock held.
    std::size_t count() const { return got().size(); }
    std::vector<std::thread::id> thread_ids() const {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }
    mutable std::mutex mutex;
    std::vector<std::string> blocks;
    std::vector<std::thread::id> threads;
};

// For consumers, on the recording thread (no Qt event loop there).
void hold_until(const std::function<bool()>& condition) {
    // The deadline keeps a condition that never comes true from blocking the recording thread for
    // good. Running out of time is silent here, so the calling test must notice it through its own
    // assertions.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::shared_ptr<FakeAudioInputBackend> two_microphones() {
    auto backend = std::make_shared<FakeAudioInputBackend>();
    // Each entry gives a name, an input channel count and a default sample rate, and the position
    // in the vector is the device index. Entries 0 and 2 have no input channels, so only 1 and 3
    // can record.
    backend->devices = {{std::string("Speakers"), 0, 48000.0},
                        {std::string("USB Mic"), 1, 48000.0},
                        {std::nullopt, 0, 44100.0},
                        {std::string("Array"), 4, 16000.0}};
    // Index 3 is "Array". It differs from the index 1 that the tests pass explicitly, so a wrong
    // choice between default and chosen device shows.
    backend->default_device = 3;
    return backend;
}

}  // namespace

TEST(AudioCapture, ListsTheDevicesWithInputChannelsInDeviceOrder) {
    auto backend = two_microphones();
    AudioCapture capture(nullptr, 16000, 1024, 1, AudioSampleFormat::Int16, backend);
    // The index is the place in the full device list, not in the filtered one: with entries 0 and
    // 2 left out, the result holds 1 and 3 rather than 0 and 1.
    const Json expected =
        Json::array({{{"index", 1}, {"name", "USB Mic"}, {"channels", 1}, {"default_sample_rate", 48000.0}},
                     {{"index", 3}, {"name", "Array"}, {"channels", 4}, {"default_sample_rate", 16000.0}}});
    EXPECT_EQ(capture.get_input_devices(), expected);
    // The list is read from the backend at each call. Emptying it afterwards must give an empty
    // array, not the earlier result and not null.
    backend->devices.clear();
    EXPECT_EQ(capture.get_input_devices(), Json::array());
}

TEST(AudioCapture, StartAndStopAsTheirCallersRelyOn) {
    auto backend = two_microphones();
    // Declared outside the inner scope because the recording thread writes to it until the capture
    // is destroyed, and the checks after the scope need that destruction to have happened.
    Received received;
    {
        AudioCapture capture([&](const std::string& b) { received.add(b); }, 16000, 1024, 1, AudioSampleFormat::Int16,
                             backend);
        EXPECT_EQ(backend->initialized, 1);
        EXPECT_FALSE(capture.is_recording());

        // Held by pointer so that reset() can end the output capture in the middle of the scope,
        // before the second recording starts.
        auto out = std::make_unique<shell_test::StreamCapture>(1);
        capture.stop_recording();  // idle: nothing at all
        capture.start_recording();
        EXPECT_TRUE(capture.is_recording());
        EXPECT_EQ(capture._active_device_index(), 3) << "the default device, resolved to its index";
        // Keeping this pointer lets the test still look at the first stream after the stop and
        // after a second stream has been opened.
        const auto stream = backend->last_stream();
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->parameters.device_index, 3);
        EXPECT_EQ(stream->parameters.channels, 1);
        EXPECT_EQ(stream->parameters.sample_rate, 16000.0);
        EXPECT_EQ(stream->parameters.frames_per_buffer, 1024u);
        EXPECT_TRUE(stream->active);

        capture.start_recording(1);  // already recording: no switch, no line
        EXPECT_EQ(capture._active_device_index(), 3);
        EXPECT_EQ(backend->streams().size(), 1u);

        for (const char* b : {"one", "two", "three"}) EXPECT_TRUE(stream->deliver(b));
        // deliver() only hands the buffer over; the consumer runs later on the recording thread.
        // Waiting before the stop matters because a stop does not drain the queue, so an early
        // stop could leave "three" undelivered.
        EXPECT_TRUE(wait_until([&] { return received.count() == 3; }));
        capture.stop_recording();
        capture.stop_recording();
        // Five calls produce two lines: the idle stop, the start while already recording and the
        // repeated stop print nothing.
        EXPECT_EQ(out->text(), "Started recording from device index: 3\nStopped recording\n");
        out.reset();

        EXPECT_FALSE(capture.is_recording());
        EXPECT_EQ(capture._active_device_index(), std::nullopt);
        EXPECT_TRUE(stream->closed);
        EXPECT_FALSE(stream->deliver("late")) << "no buffer after the stop";
        EXPECT_EQ(received.got(), (std::vector<std::string>{"one", "two", "three"}));
        // The test thread called deliver(), so a consumer run directly inside the delivery would
        // show this thread's id.
        for (const auto id : received.thread_ids()) EXPECT_NE(id, std::this_thread::get_id());

        // The same argument was ignored while a recording ran. After the stop it takes effect,
        // which raises the stream count from one to two.
        capture.start_recording(1);  // a new stream on the chosen device
        EXPECT_EQ(capture._active_device_index(), 1);
        EXPECT_EQ(backend->streams().size(), 2u);
    }
    EXPECT_TRUE(backend->streams().back()->closed) << "destruction stops the recording";
    // One terminate matches the one initialize made by the constructor, however many recordings
    // ran in between.
    EXPECT_EQ(backend->terminated, 1);
}

TEST(AudioCapture, QueuedBuffersAtAStopReachTheConsumerFirstAfterTheNextStart) {
    auto backend = two_microphones();
    Received received;
    // The consumer is built before the capture it has to ask, so it reaches it through this
    // pointer, which is filled in once the capture exists.
    AudioCapture* self = nullptr;
    // The first buffer holds the consumer until the stop has lowered the flag.
    AudioCapture capture(
        [&](const std::string& b) {
            received.add(b);
            if (b == "first") hold_until([&] { return !self->is_recording(); });
        },
        16000, 1024, 1, AudioSampleFormat::Int16, backend);
    // Must be set before the start, since the recording thread dereferences it as soon as "first"
    // arrives.
    self = &capture;
    capture.start_recording(1);
    const auto stream = backend->last_stream();
    stream->deliver("first");
    // The consumer has to be inside its call for "first" before more is delivered. Otherwise the
    // stop could come while "first" still waits in the queue, and the count of 1 below would not
    // hold.
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
    stream->deliver("queued-1");
    stream->deliver("queued-2");
    // Lowering the recording flag lets the held consumer return. The recording thread then leaves
    // its loop without taking the two buffers still queued.
    capture.stop_recording();
    EXPECT_EQ(received.count(), 1u) << "the queue is not drained at a stop";

    capture.start_recording(1);
    backend->last_stream()->deliver("fresh");
    // Four in total: "first" from the earlier recording, the two that were kept, then "fresh". The
    // kept ones came from the closed stream, so the queue belongs to the capture and not to a
    // stream.
    ASSERT_TRUE(wait_until([&] { return received.count() == 4; }));
    EXPECT_EQ(received.got(), (std::vector<std::string>{"first", "queued-1", "queued-2", "fresh"}));
}

TEST(AudioCapture, ConsumerFailuresArePrintedAndRecordingGoesOn) {
    auto backend = two_microphones();
    std::atomic<int> calls{0};
    AudioCapture capture(
        [&](const std::string& b) {
            ++calls;
            if (b != "ok") throw std::runtime_error("consumer broke on " + b);
        },
        16000, 1024, 1, AudioSampleFormat::Int16, backend);
    auto out = std::make_unique<shell_test::StreamCapture>(1);
    capture.start_recording(1);
    for (const char* b : {"a", "b", "ok"}) backend->last_stream()->deliver(b);
    // The count rises before the throw, and "ok" is delivered last on the same thread. When it
    // reaches 3, the messages for "a" and "b" have already been printed.
    ASSERT_TRUE(wait_until([&] { return calls == 3; }));
    capture.stop_recording();
    const std::string text = out->text();
    out.reset();
    // A search instead of an equality, because the captured text also holds the lines for the
    // start and the stop. The two messages must still be adjacent and in order.
    EXPECT_NE(text.find("Error processing audio: consumer broke on a\nError processing audio: consumer broke on b\n"),
              std::string::npos)
        << text;

    // Without a consumer the buffers are taken and dropped.
    AudioCapture silent(nullptr, 16000, 1024, 1, AudioSampleFormat::Int16, backend);
    silent.start_recording(1);
    EXPECT_TRUE(backend->last_stream()->deliver("dropped"));
    silent.stop_recording();
}

TEST(AudioCapture, FailuresLeaveTheStatesTheCallersExpect) {
    auto backend = two_microphones();
    // With no default device and no index given, the start fails while choosing the device, before
    // the flag or the active index is touched.
    backend->default_device.reset();
    AudioCapture capture(nullptr, 16000, 1024, 1, AudioSampleFormat::Int16, backend);
    EXPECT_THROW(capture.start_recording(), AudioDeviceProbeError);
    EXPECT_FALSE(capture.is_recording());
    EXPECT_EQ(capture._active_device_index(), std::nullopt) << "nothing changed";

    backend->fail_open = true;
    // Here the device is known and opening it fails. The active index already holds 1 while the
    // flag is still down, so the two must not be read as one state.
    EXPECT_THROW(capture.start_recording(1), AudioDeviceProbeError);
    EXPECT_FALSE(capture.is_recording());
    EXPECT_EQ(capture._active_device_index(), 1);
    backend->fail_open = false;

    backend->fail_start = true;
    // A stream that opens but does not start fails later still, with the flag already up. The
    // caller sees an exception and a capture that reports recording, and needs a stop to get back
    // to idle.
    EXPECT_THROW(capture.start_recording(1), AudioDeviceProbeError);
    EXPECT_TRUE(capture.is_recording()) << "the flag was already up";
    capture.stop_recording();
    EXPECT_TRUE(backend->last_stream()->closed) << "the stop still closes the stream";
    backend->fail_start = false;

    capture.start_recording(1);
    EXPECT_TRUE(capture.is_recording()) << "a later start works as from idle";
    capture.stop_recording();

    backend->fail_initialize = true;
    EXPECT_THROW(AudioCapture(nullptr, 16000, 1024, 1, AudioSampleFormat::Int16, backend), AudioDeviceProbeError);
}

TEST(AudioCapture, ARecordingThreadLeftBehindByItsStopTakesNoMoreBuffers) {
    auto backend = two_microphones();
    Received received;
    // Declared before the capture, so it outlives a recording thread that is still polling it.
    std::atomic<bool> release{false};
    AudioCapture capture(
        [&](const std::string& b) {
            received.add(b);
            if (b == "stuck") hold_until([&] { return release.load(); });
        },
        16000, 1024, 1, AudioSampleFormat::Int16, backend);
    capture.start_recording(1);
    backend->last_stream()->deliver("stuck");
    // Ensures that the first thread is inside the consumer when the stop comes. An idle thread
    // would end within the wait and nothing would be left behind.
    ASSERT_TRUE(wait_until([&] { return received.count() == 1; }));
    capture.stop_recording();  // gives up after its one-second wait
    capture.start_recording(1);
    backend->last_stream()->deliver("after-1");
    // The first thread is still held, so this buffer can arrive only if the new start made a
    // thread of its own.
    ASSERT_TRUE(wait_until([&] { return received.count() == 2; }));
    // Frees the old thread just before "after-2" is delivered, so both threads could now reach for
    // that buffer. The id check below proves that the old one does not.
    release = true;
    backend->last_stream()->deliver("after-2");
    ASSERT_TRUE(wait_until([&] { return received.count() == 3; }));
    const auto ids = received.thread_ids();
    EXPECT_NE(ids[1], ids[0]) << "the new recording thread took the buffer";
    EXPECT_EQ(ids[2], ids[1]) << "the old thread left after its consumer call";
    capture.stop_recording();
}

}  // namespace stelvane
