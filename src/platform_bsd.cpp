// The own ways of reading standard input of macOS and the BSDs, beside those of every POSIX
// system (platform_posix.cpp): none yet, so that the generic ones serve.
#include "platform_posix.h"

namespace platform {

Route<InputPath> SystemRouteFor(const struct stat& /*status*/, int /*flags*/,
                                Route<InputPath> generic) {
  return generic;
}

Rules<WaitState> SystemRulesOf(InputPath /*path*/) {
  return {LookAtByte<WaitState>, KeepWhole<WaitState>};
}

void PutBackInput() {}

}  // namespace platform
