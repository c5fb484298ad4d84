#include "qelPatternStudy.h"

namespace qelplug {

// Rendering of the buffers comes with the drawing layer; until then nothing is drawn.
void drawPatterns(void* /*window*/, void* /*deviceContext*/, QelStudyInterface& /*sc*/) {}

}  // namespace qelplug
