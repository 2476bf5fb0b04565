/*
 * Exposes STORE_VERSION and STORE_COMMIT through functions, sparing callers the build_stamp.h
 * include.
 */
#include "core/build_info.h"

#include "build_stamp.h"

namespace store {

const char* buildVersion() { return STORE_VERSION; }
const char* buildCommit() { return STORE_COMMIT; }

}  // namespace store
