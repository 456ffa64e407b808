// The display texts of the line settings, and the conversions between texts and members.
//
// The text tables are indexed by the members' ordinals. A text turns back into a member when it
// equals the member's text ignoring ASCII letter case only; any other text gives the fallback
// named at each conversion. Plain C++: no Qt.
#pragma once

#include <array>
#include <string>

#include "component/Settings.h"

inline constexpr std::array<const char*, 18> BaudRateStrings = {
    "110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",   "14400",  "19200",
    "38400", "56000", "57600", "115200", "128000", "230400", "256000", "460800", "921600"};
inline constexpr std::array<const char*, 4> DataBitsStrings = {"8", "7", "6", "5"};
inline constexpr std::array<const char*, 3> StopBitsStrings = {"1", "1.5", "2"};
inline constexpr std::array<const char*, 5> ParityBitsStrings = {"None", "Odd", "Even", "Mark",
                                                                 "Space"};
// The capital W is the text users see.
inline constexpr std::array<const char*, 3> FlowControlStrings = {"None", "Software", "HardWare"};

std::string BaudRateToStr(TBaudRate br);
std::string DataBitsToStr(TDataBits db);
std::string StopBitsToStr(TStopBits sb);
std::string ParityToStr(TParity pr);
std::string FlowControlToStr(TFlowControl fc);

// Falls back to br__9600, not to the first member.
TBaudRate StrToBaudRate(const std::string& str);
// Falls back to db8bits.
TDataBits StrToDataBits(const std::string& str);
// Falls back to sbOne.
TStopBits StrToStopBits(const std::string& str);
// Falls back to pNone.
TParity StrToParity(const std::string& str);
// Falls back to fcNone.
TFlowControl StrToFlowControl(const std::string& str);
