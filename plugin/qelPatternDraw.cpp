#include "qelBinding.h"
#include "qelPatternRender.h"
#include "qelPatternStudy.h"

namespace qelplug {

void drawPatterns(void* /*window*/, void* deviceContext, QelStudyInterface& sc) {
  paintStudyPatterns(sc, deviceContext, qel);
}

}  // namespace qelplug
