#pragma once
// A disk's write cache in front of the real files, for tests that cut the power: an SQLite VFS
// that wraps the default one and holds every write to a database file or its write-ahead log in
// memory until that file is synced, serving reads from what it holds over the real file. A
// "power cut" then decides what of the held writes reached the disk and ends the process at
// once; whatever was synced is on disk, as after a real cut.
//
// Only test programs install it; the store's own program has no way to.
#include <cstdint>
#include <string>

namespace store::testing::power {

enum class Cut {
  LoseAll,      // nothing that was not synced reached the disk
  SomeReached,  // a random subset of the unsynced writes reached it, in a random order
  TornLast,     // every unsynced write reached it but the last, which stopped at a sector boundary
};

// "lose-all", "some-reached", "torn-last"; false for anything else.
bool parseCut(const std::string& text, Cut& cut);
std::string cutName(Cut cut);

// Registers the VFS as SQLite's default. Call before any database is opened.
void install(std::uint64_t seed);

// Waits (up to five seconds) for a moment when some write is held, unless `anyMoment`, then
// applies `cut` to the files, logs one JSON line "power cut" on standard error and ends the
// process without running anything else. The next sync of a file with held writes is such a
// moment, so that a busy machine cannot make the wait miss every short one.
[[noreturn]] void cutPower(Cut cut, bool anyMoment);

}  // namespace store::testing::power
