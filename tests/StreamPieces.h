#pragma once

#include "AudioBacklog.h"
#include "CaptureFixture.h"
#include "RecognitionConnection.h"
#include "RecognitionStandIn.h"
#include "VirtualMicrophone.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

// What the microphone played and what each connection received, set side by side: the audio of
// the tests that join the audio of several connections and look at the seams between them.
namespace StreamPieces {

constexpr qint64 kMs = 1000000; // nanoseconds
constexpr qint64 kBytesPerMs = VirtualMicrophone::kBytesPerSecond / 1000;
// A frame may reach the stand-in a little sooner after the START frame than the client's gate
// delay, by the difference of the two frames' trips through the loopback.
constexpr qint64 kGateSlackNs = 20 * kMs;

// Faint noise from a seeded generator: any 64 bytes of it occur at one place only, so every
// received byte's place in the microphone's stream can be found.
inline QByteArray noise(int ms, quint32 seed)
{
    QByteArray pcm(int(ms * kBytesPerMs), Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1u;
    for (int i = 0; i + 1 < pcm.size(); i += 2) {
        state = state * 1664525u + 1013904223u;
        qToLittleEndian<qint16>(qint16(int(state >> 20) % 4001 - 2000), pcm.data() + i);
    }
    return pcm;
}

// The audio one connection received, placed in the microphone's stream.
struct Piece
{
    qint64 offset = -1;
    qint64 bytes = 0;
    qint64 end() const { return offset + bytes; }
};

// Checks one connection's frames (sizes, none before its START frame and gate delay) and places
// them in `stream`, where together they must be one contiguous piece.
inline Piece pieceOf(const RecognitionStandIn &standIn, int connection, const QByteArray &stream,
                     QString *why)
{
    const RecognitionStandIn::Connection &c = standIn.connections().at(connection);
    QByteArray audio;
    for (const RecognitionStandIn::Frame &frame : standIn.frames()) {
        if (frame.connection != connection)
            continue;
        if (frame.data.isEmpty() || frame.data.size() > AudioBacklog::kMaxFrameBytes) {
            *why =
                QStringLiteral("connection %1: a frame of %2 bytes").arg(connection).arg(frame.data.size());
            return Piece();
        }
        if (c.startNs < 0 ||
            frame.arrivalNs < c.startNs + RecognitionConnection::kAudioGateDelayMs * kMs - kGateSlackNs) {
            *why = QStringLiteral("connection %1: audio %2 ms after its START frame")
                       .arg(connection)
                       .arg((frame.arrivalNs - c.startNs) / kMs);
            return Piece();
        }
        audio += frame.data;
    }
    Piece piece;
    piece.offset = contiguousOffset(stream, audio);
    piece.bytes = audio.size();
    if (piece.offset < 0)
        *why = QStringLiteral("connection %1: ").arg(connection) + pieceMismatch(stream, audio);
    return piece;
}

} // namespace StreamPieces
