#pragma once

#include <QString>

namespace vexa::transfer {

// A transfer that moves fewer than kLowSpeedBytes a second for kLowSpeedSeconds has
// stalled and is given up. A KiB a second is far below any working line (a 4 MiB archive
// would still arrive within an hour), and a minute rides out the pauses of a busy server;
// a peer that trickles a few bytes a second would otherwise block the wizard for days.
inline constexpr long kLowSpeedBytes = 1024;
inline constexpr long kLowSpeedSeconds = 60;
inline constexpr long kConnectSeconds = 30;
// How long an FTP or SMTP server may take to answer one command.
inline constexpr long kReplySeconds = 60;

struct Limits {
    long connectSeconds = kConnectSeconds;
    long replySeconds = kReplySeconds;
    long lowSpeedBytes = kLowSpeedBytes;
    long lowSpeedSeconds = kLowSpeedSeconds;
};

// The limits every transfer client of the process starts with. Tests shorten them so
// that a stalled peer is given up on in a second or two.
Limits& limits();

// "moved fewer than 1 KiB a second for 60 seconds", for the messages of stalled transfers.
QString stallPhrase(const Limits& limits);

} // namespace vexa::transfer
