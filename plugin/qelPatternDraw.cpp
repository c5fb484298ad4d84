/*
 * Passes a drawing callback on to the pattern painter with the process-wide binding table.
 */
#include "plugin/qelBinding.h"
#include "plugin/qelPatternRender.h"
#include "plugin/qelPatternStudy.h"

namespace qelplug {

void drawPatterns(void* /*window*/, void* deviceContext, QelStudyInterface& sc) {
  paintStudyPatterns(sc, deviceContext, qel);
}

}  // namespace qelplug
