#pragma once
// The version of this build and the commit it was configured from ("unknown" outside a clone).

namespace store {

const char* buildVersion();
const char* buildCommit();

}  // namespace store
