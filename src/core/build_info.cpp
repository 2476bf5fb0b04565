#include "core/build_info.h"

#ifndef STORE_VERSION
#define STORE_VERSION "unknown"
#endif
#ifndef STORE_COMMIT
#define STORE_COMMIT "unknown"
#endif

namespace store {

const char* buildVersion() { return STORE_VERSION; }
const char* buildCommit() { return STORE_COMMIT; }

}  // namespace store
