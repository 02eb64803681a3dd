// The signals of a build without them: nothing is caught, no stop is ever asked for.
#include "platform/signals.h"

namespace velmorin::signals {

void catchStops() {}

bool stopRequested()
{
    return false;
}

void release() {}

} // namespace velmorin::signals
