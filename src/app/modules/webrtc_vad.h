#pragma once
// The four entry points of the WebRTC voice-activity detector that Debian's
// static libwebrtc_audio_processing.a exports (C linkage). 16 kHz audio in
// frames of 10, 20 or 30 ms; Process answers 1 for speech, 0 for silence and
// -1 for an unusable frame.
#include <cstddef>
#include <cstdint>

extern "C" {
typedef struct WebRtcVadInst VadInst;
VadInst* WebRtcVad_Create(void);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
void WebRtcVad_Free(VadInst* handle);
}
