#pragma once
// Whether this test program runs under Wine, which is a test harness and not Windows: what it
// cannot show (refused certificates, thread priorities, timings) is skipped there with
// GTEST_SKIP() << "Wine: <why>".

namespace store::testing {

bool runningUnderWine();

}  // namespace store::testing
