#pragma once
// "The air": where the access point's LAN is. Frames the station sends leave through the
// backend; frames from the LAN reach the station while it is associated, when they are
// addressed to its MAC or to a group address. World context unless said otherwise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simnwp {

// "none" or "tap:NAME" (an existing TAP interface, or one created if absent). False with a
// message when the backend cannot be opened.
bool air_open(const std::string& spec, std::string* error);
void air_close();

// The in-process test peer: while attached, frames the station sends go to `sink` (in the
// world) as well as to the backend.
using AirSink = void (*)(const uint8_t* frame, size_t length, void* context);
void air_peer_attach(AirSink sink, void* context);
void air_peer_detach();
// A frame from the LAN towards the station; any context. False when the station drops it (not
// associated, not addressed to it, length outside 14 to 1514, receive queue full).
bool air_peer_inject(const uint8_t* frame, size_t length);

// Frames sent by the station and not yet taken (kept while a capture is on).
void air_capture(bool on);
std::vector<std::vector<uint8_t>> air_capture_take();

// Used by the model.
void air_transmit(const uint8_t* frame, size_t length);

}  // namespace simnwp
