// The line settings of a `TKestrix`: the five enumerations and the values that the engine's
// `Config` takes for their members. Plain C++, so that what only needs the settings (their
// texts, say) needs no Qt.
#pragma once

#include <array>
#include <cstdint>

#include "engine/BlockSerial.h"

enum TBaudRate : std::int32_t {
  br___110,
  br___300,
  br___600,
  br__1200,
  br__2400,
  br__4800,
  br__9600,
  br_14400,
  br_19200,
  br_38400,
  br_56000,
  br_57600,
  br115200,
  br128000,
  br230400,
  br256000,
  br460800,
  br921600,
};

enum TDataBits : std::int32_t { db8bits, db7bits, db6bits, db5bits };

enum TParity : std::int32_t { pNone, pOdd, pEven, pMark, pSpace };

enum TStopBits : std::int32_t { sbOne, sbOneAndHalf, sbTwo };

enum TFlowControl : std::int32_t { fcNone, fcXonXoff, fcHardware };

// The values that the engine's `Config` takes, indexed by the enumerations above.
inline constexpr std::array<std::int32_t, 18> ConstsBaud = {
    110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
    38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};
// Runs downwards: db8bits is 8.
inline constexpr std::array<std::int32_t, 4> ConstsBits = {8, 7, 6, 5};
inline constexpr std::array<char, 5> ConstsParity = {'N', 'O', 'E', 'M', 'S'};
// The engine's stop-bit codes (SB1, SB1andHalf, SB2), not numbers of stop bits.
inline constexpr std::array<std::int32_t, 3> ConstsStopBits = {SB1, SB1andHalf, SB2};
