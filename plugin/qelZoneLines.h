#pragma once
// The zones that end every pattern figure: dashed horizontal lines at the targets, the stop and
// the kind's ratio levels, each labelled at its right end; an optional dotted vertical line
// through the levels; and the terminal-bar mark.
#include "platform/qelGraphics.h"
#include "plugin/qelPatternEntry.h"
#include "plugin/qelPatternRender.h"

namespace qelplug {

enum class ZoneKind { ABCD, XABCD, Shark, FiveO };

// Draws the zones of one figure on its copy of the entry (for XABCD figures B may already be
// the ideal B). Draws nothing when the zone line extension is below 1.
void drawZones(qelgfx::Graphics& g, const PaintView& view, const PaintState& state,
               const PatternEntry& e, ZoneKind kind);

// The terminal-bar identifier, U+263C.
inline constexpr const char* kTerminalMark = "\xE2\x98\xBC";
inline constexpr qelgfx::ARGB kTerminalColour = 0xFFFF00FFu;

}  // namespace qelplug
