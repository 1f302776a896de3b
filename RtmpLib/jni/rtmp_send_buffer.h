// How much a publishing connection may hold in the kernel's send buffer.
// Left to the system's autotuning, a socket on a link slower than the stream
// queues megabytes (tens of seconds of media) before a single ping shows a
// longer round trip, and the viewer falls behind by all of it. Sized from the
// stream's bit rate instead, a slow link blocks the sender within a fraction
// of a second, the ping behind the queue comes back late and the adaptive
// bit rate sees it.
//
// The buffer also bounds what is in flight: no more than it holds can await
// its acknowledgement, so over a path whose round trip nears the media it
// holds, only the stream's own rate would get through and any backlog could
// never drain. On such a path it holds a few round trips of the stream
// instead, capped so that a slow link still blocks the sender within seconds.
// The round trip is the path's own, the smallest TCP has measured, which no
// queue on the way (the link's or ours) lengthens; not the ping's: a ping
// waits behind everything the buffer holds, so a buffer sized from it would
// grow with its own backlog.
//
// The connect thread applies it to the new socket and again once connected,
// SetVideoParams whenever the rate changes, and the receive thread with each
// pong when the path's round trip has moved enough to matter.
#pragma once
#include <cstddef>

namespace rtmp {

// Media the kernel may hold for one connection over a short path.
constexpr int kSendBufferMediaMs = 500;
// Over a longer path: this many of its round trips...
constexpr int kSendBufferRoundTrips = 2;
// ...but never more media than this (round trips up to a second: a
// geostationary hop with room to spare).
constexpr int kMaxSendBufferMediaMs = 2000;
// A round trip that moves the media held by less than this share of it
// leaves the buffer alone: the measure wanders a little from pong to pong.
constexpr int kResizeShareDivisor = 5;
// Below this a connection could not keep a handful of full segments in
// flight, and a slow stream on a long path would be held back by the
// buffer instead of by the link.
constexpr size_t kMinSendBufferBytes = 16 * 1024;
// Allowance for the sound beside the picture rate (the encoder's highest).
constexpr int kSoundAllowanceBps = 64000;
// A stream of pictures at a quality rather than a rate has no bit rate to go
// by; it is sized as this rate would be.
constexpr int kAssumedVideoBpsWhenUnknown = 2000000;

// The bytes of media the send buffer should hold at a video rate of
// videoBps (0 or less: unknown) over a path of roundTripMs (0 or less: not
// known, taken as short).
size_t SendBufferBytesFor(int videoBps, int roundTripMs = 0);

// Whether a path of measuredMs should resize a buffer sized for sizedForMs.
bool RoundTripResizesSendBuffer(int sizedForMs, int measuredMs);

// The value to ask SO_SNDBUF for to let bytes of media be held: Linux
// doubles what it is given and charges a TCP socket little beyond the
// payload for the large segments it builds, so half is asked for.
int SendBufferOptionFor(size_t bytes);

// The smallest round trip TCP has measured on a connected socket, in ms;
// -1 when the socket cannot tell (not TCP, not connected yet).
int PathRoundTripMs(int socket);

}  // namespace rtmp
