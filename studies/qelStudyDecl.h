#pragma once
// How the indicator studies declare themselves to the host.
#include <cstdint>

#include "sdk/qelsdk.h"

namespace qelstudy {

// One output line as the studies declare it. lineStyle -1 and drawZeros -1 leave the host's own.
struct LineDecl {
  const char* name;
  QelColour colour;
  int32_t drawStyle;
  int32_t lineWidth;
  int32_t lineStyle = -1;
  int32_t drawZeros = -1;
};

void declareLine(QelSubgraph& sg, const LineDecl& d);

// Description text: the format with the plug-in's version text.
void setDescription(QelStudyInterface& sc, const char* format);

}  // namespace qelstudy
