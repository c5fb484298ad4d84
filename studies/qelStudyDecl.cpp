/*
 * Copies declared texts and line settings into the host's study and subgraph objects.
 */
#include "studies/qelStudyDecl.h"

#include <cstdio>

#include "plugin/qelPatternSettings.h"

namespace qelstudy {

void setDescription(QelStudyInterface& sc, const char* format) {
  char text[128];
  // The format needs exactly one %s; text beyond 127 characters is cut off.
  std::snprintf(text, sizeof text, format, qelplug::kPluginVersionText);
  sc.description.set(text);
}

void declareLine(QelSubgraph& sg, const LineDecl& d) {
  sg.name.set(d.name);
  sg.primaryColour = d.colour;
  sg.drawStyle = d.drawStyle;
  sg.lineWidth = d.lineWidth;
  if (d.lineStyle >= 0) sg.lineStyle = d.lineStyle;
  if (d.drawZeros >= 0) sg.drawZeros = d.drawZeros;
}

}  // namespace qelstudy
