#pragma once
// The editing commands written out step by step as their descriptions tell them: every
// removal is one DeleteMarks block move of the whole tail, windows hold positions that
// are corrected after each removal, scans run "while the position is below the current
// mark count". Quadratic and slow; the differential tests run the linear commands
// against these on small simulated recordings and compare bytes and counters.
//
// The choices the commands make where the description is open or faulty are written
// in here too (no tacho mark for the tails, analog marks in the search of the
// rearrangement and in the relative form, removed analog samples counted per mark,
// counters that never go below zero, untimed marks in the time truncation).

#include <cstdint>

#include "recording/Recording.h"

namespace tiprex::reference {

using recording::Recording;

void DeleteMarks(Recording& rec, std::uint32_t position, std::uint32_t count);

void RemoveExtraTachoMarks(Recording& rec);
void CenterTachoMarks(Recording& rec);
void RemoveDoubledTachoMarks(Recording& rec);
void SmoothTachoMarks(Recording& rec, int deep);

void RemoveTails(Recording& rec);
void ThinChannel(Recording& rec, std::uint8_t code, std::int32_t factor);
void ShiftTacho(Recording& rec, double ratio);
void ShiftChannel(Recording& rec, std::uint8_t code, double ratio);

void RearrangeInversions(Recording& rec);
bool IsRelativeToTacho(const Recording& rec);
void MakeRelativeToTacho(Recording& rec);

void DeleteChannelMarks(Recording& rec, std::uint8_t code);
void CopyChannelMarks(Recording& rec, std::uint8_t src, std::uint8_t dst);
void MoveChannelMarks(Recording& rec, std::uint8_t from, std::uint8_t to);
// Neither changes anything when it would keep no timed mark.
bool TruncateToRevolutions(Recording& rec, double min, double max);
void TruncateToTime(Recording& rec, double min, double max, double timeOrigin);

}  // namespace tiprex::reference
