#pragma once
// PortAudio's start opens every ALSA device and asks for a JACK server, and
// both libraries report each failure on standard error themselves: some
// sixty lines at every device probe on a machine without a JACK server or
// with a card missing. Those reports are the libraries' own, not the
// program's, and nothing the streamer can act on; the probe's outcome is
// reported by the program itself. This hands them to the log at debug level
// instead, and leaves standard error alone (the program's own lines stay).

namespace stelvane {

// Process-wide and idempotent; call before the first Pa_Initialize. Either
// library may be absent from the process (a PortAudio built without it):
// then there is nothing of it to quiet.
void route_audio_library_messages_to_log();

}  // namespace stelvane
