#include "app/init.h"

namespace store {

int runInit(const Clock&, Logger&) { return 0; }

}  // namespace store
