// Small stateless routines that the engine's operations share: the millisecond tick and the
// difference of two ticks across the wrap, the line terminator search, the four-byte integer
// forms, pointer stepping and writing a byte string to a stream.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ByteStream.h"

inline constexpr char CR = '\r';
inline constexpr char LF = '\n';
inline const std::string CRLF{"\r\n"};

// Milliseconds from the host's high-resolution counter, wrapping modulo 2^32.
std::uint32_t GetTick();

// Milliseconds from `TickOld` to `TickNew`. A counter that wrapped gives the true elapsed time;
// a tick that went backwards without wrapping gives the size of the step back.
std::uint32_t TickDelta(std::uint32_t TickOld, std::uint32_t TickNew);

// The four bytes of `Value`, most significant first.
std::string CodeLongInt(std::int32_t Value);

// Position (from 1) of the first CR or LF in `Value`, or -1. `Terminator` receives the line end
// found there: CR LF or LF CR when the pair is complete, else the single byte.
std::int32_t PosCRLF(const std::string& Value, std::string& Terminator);

// The address `Value` bytes after `P`.
void* IncPoint(void* P, std::int32_t Value);

// `Value` with its four bytes in reverse order.
std::int32_t SwapBytes(std::int32_t Value);

// One write of all bytes of `Value` to `Stream`.
void WriteStrToStream(quillet::ByteStream& Stream, const std::string& Value);
