#include "support/power_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace store::testing::power {
namespace {

// One write (or truncation) that the cache holds for a file, in the order they came.
struct Held {
  sqlite3_int64 offset;  // for a truncation, the new size
  std::string bytes;
  bool truncation;
  std::uint64_t sequence;
};

// What the cache holds for one file, shared by every handle SQLite opens on it.
//
// A file that did not exist when it was opened (the write-ahead log, made anew after a clean
// close) is a directory entry that the disk has not got either: the real VFS syncs the folder
// together with the file's first sync. Until then a cut may lose the file as a whole, whatever
// was written to it.
struct FileState {
  std::string path;
  bool database = false;  // the main database file (its -shm sits beside it)
  bool unsyncedCreation = false;
  std::vector<Held> held;
};

std::mutex mutex;  // guards everything below and every FileState
std::map<std::string, std::unique_ptr<FileState>> files;
sqlite3_vfs* real = nullptr;
sqlite3_vfs vfs{};
std::mt19937_64 random;
std::uint64_t sequence = 0;
std::optional<Cut> pendingCut;  // a cut waiting for a moment when writes are held

[[noreturn]] void cutNow(Cut cut, bool anyMoment);

struct PowerFile {
  sqlite3_file base;
  FileState* state;
  sqlite3_file* inner;
};

PowerFile* self(sqlite3_file* file) { return reinterpret_cast<PowerFile*>(file); }
sqlite3_file* inner(sqlite3_file* file) { return self(file)->inner; }

int close(sqlite3_file* file) { return inner(file)->pMethods->xClose(inner(file)); }

int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  std::lock_guard guard(mutex);
  sqlite3_file* real = inner(file);
  sqlite3_int64 size = 0;
  if (int code = real->pMethods->xFileSize(real, &size); code != SQLITE_OK) return code;
  int code = real->pMethods->xRead(real, buffer, amount, offset);
  if (code != SQLITE_OK && code != SQLITE_IOERR_SHORT_READ) return code;
  auto* out = static_cast<char*>(buffer);
  const sqlite3_int64 end = offset + amount;
  for (const Held& held : self(file)->state->held) {
    if (held.truncation) {
      if (held.offset < end) {
        const sqlite3_int64 from = std::max(held.offset, offset);
        std::memset(out + (from - offset), 0, static_cast<std::size_t>(end - from));
      }
      size = held.offset;
      continue;
    }
    const sqlite3_int64 heldEnd = held.offset + static_cast<sqlite3_int64>(held.bytes.size());
    const sqlite3_int64 from = std::max(held.offset, offset);
    const sqlite3_int64 to = std::min(heldEnd, end);
    if (from < to) {
      std::memcpy(out + (from - offset), held.bytes.data() + (from - held.offset),
                  static_cast<std::size_t>(to - from));
    }
    size = std::max(size, heldEnd);
  }
  if (end > size) {
    const sqlite3_int64 from = std::max(size, offset);
    std::memset(out + (from - offset), 0, static_cast<std::size_t>(end - from));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  std::lock_guard guard(mutex);
  self(file)->state->held.push_back(
      {offset, std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(amount)),
       false, ++sequence});
  return SQLITE_OK;
}

int truncate(sqlite3_file* file, sqlite3_int64 size) {
  std::lock_guard guard(mutex);
  self(file)->state->held.push_back({size, {}, true, ++sequence});
  return SQLITE_OK;
}

// The held writes reach the file in their order, then the real sync makes them durable. The
// lock is kept throughout, so that a cut falls before a sync or after it.
int sync(sqlite3_file* file, int flags) {
  std::lock_guard guard(mutex);
  sqlite3_file* real = inner(file);
  FileState& state = *self(file)->state;
  if (pendingCut && !state.held.empty()) cutNow(*pendingCut, false);
  std::size_t done = 0;
  int code = SQLITE_OK;
  for (; done < state.held.size() && code == SQLITE_OK; ++done) {
    const Held& held = state.held[done];
    code = held.truncation ? real->pMethods->xTruncate(real, held.offset)
                           : real->pMethods->xWrite(real, held.bytes.data(),
                                                    static_cast<int>(held.bytes.size()), held.offset);
  }
  state.held.erase(state.held.begin(), state.held.begin() + static_cast<std::ptrdiff_t>(done));
  if (code != SQLITE_OK) return code;
  code = real->pMethods->xSync(real, flags);
  if (code == SQLITE_OK) state.unsyncedCreation = false;
  return code;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  std::lock_guard guard(mutex);
  sqlite3_file* real = inner(file);
  if (int code = real->pMethods->xFileSize(real, size); code != SQLITE_OK) return code;
  for (const Held& held : self(file)->state->held) {
    *size = held.truncation
                ? held.offset
                : std::max(*size, held.offset + static_cast<sqlite3_int64>(held.bytes.size()));
  }
  return SQLITE_OK;
}

int lock(sqlite3_file* file, int level) { return inner(file)->pMethods->xLock(inner(file), level); }
int unlock(sqlite3_file* file, int level) {
  return inner(file)->pMethods->xUnlock(inner(file), level);
}
int checkReservedLock(sqlite3_file* file, int* out) {
  return inner(file)->pMethods->xCheckReservedLock(inner(file), out);
}
int fileControl(sqlite3_file* file, int op, void* argument) {
  // Growing the real file ahead of the held writes would make its size disagree with them.
  if (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_CHUNK_SIZE) return SQLITE_OK;
  return inner(file)->pMethods->xFileControl(inner(file), op, argument);
}
int sectorSize(sqlite3_file* file) { return inner(file)->pMethods->xSectorSize(inner(file)); }
int deviceCharacteristics(sqlite3_file* file) {
  return inner(file)->pMethods->xDeviceCharacteristics(inner(file));
}
// The -shm file is shared memory, lost in a cut (see cutPower) and rebuilt by the next start.
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return inner(file)->pMethods->xShmMap(inner(file), region, size, extend, out);
}
int shmLock(sqlite3_file* file, int offset, int n, int flags) {
  return inner(file)->pMethods->xShmLock(inner(file), offset, n, flags);
}
void shmBarrier(sqlite3_file* file) { inner(file)->pMethods->xShmBarrier(inner(file)); }
int shmUnmap(sqlite3_file* file, int deleteFlag) {
  return inner(file)->pMethods->xShmUnmap(inner(file), deleteFlag);
}

// Version 2: without xFetch SQLite never maps the file into memory, so every read comes here.
const sqlite3_io_methods methods = {
    2,          &close,      &read,       &write,      &truncate,
    &sync,      &fileSize,   &lock,       &unlock,     &checkReservedLock,
    &fileControl, &sectorSize, &deviceCharacteristics, &shmMap, &shmLock,
    &shmBarrier, &shmUnmap,  nullptr,     nullptr,
};

int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  const bool cached = name != nullptr && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
  if (!cached) return real->xOpen(real, name, file, flags, outFlags);
  PowerFile* power = self(file);
  power->base.pMethods = nullptr;
  power->inner = reinterpret_cast<sqlite3_file*>(power + 1);
  std::lock_guard guard(mutex);
  const bool existed = ::access(name, F_OK) == 0;
  if (int code = real->xOpen(real, name, power->inner, flags, outFlags); code != SQLITE_OK) {
    return code;
  }
  std::unique_ptr<FileState>& state = files[name];
  if (!state) {
    state = std::make_unique<FileState>();
    state->path = name;
  }
  state->database = state->database || (flags & SQLITE_OPEN_MAIN_DB) != 0;
  if (!existed) state->unsyncedCreation = true;
  power->state = state.get();
  power->base.pMethods = &methods;
  return SQLITE_OK;
}

int remove(sqlite3_vfs*, const char* name, int syncDirectory) {
  std::lock_guard guard(mutex);
  if (auto found = files.find(name); found != files.end()) {
    found->second->held.clear();
    found->second->unsyncedCreation = false;
  }
  return real->xDelete(real, name, syncDirectory);
}

bool anyHeld() {
  return std::any_of(files.begin(), files.end(),
                     [](const auto& file) { return !file.second->held.empty(); });
}

struct Landing {
  FileState* file;
  const Held* held;
  std::size_t length;  // of held->bytes: less for a torn write
};

}  // namespace

bool parseCut(const std::string& text, Cut& cut) {
  for (Cut candidate : {Cut::LoseAll, Cut::SomeReached, Cut::TornLast}) {
    if (text == cutName(candidate)) {
      cut = candidate;
      return true;
    }
  }
  return false;
}

std::string cutName(Cut cut) {
  switch (cut) {
    case Cut::LoseAll:
      return "lose-all";
    case Cut::SomeReached:
      return "some-reached";
    case Cut::TornLast:
      return "torn-last";
  }
  return "";
}

void install(std::uint64_t seed) {
  std::lock_guard guard(mutex);
  real = sqlite3_vfs_find(nullptr);
  vfs = *real;
  vfs.zName = "power_cut";
  vfs.pNext = nullptr;
  vfs.szOsFile = static_cast<int>(sizeof(PowerFile)) + real->szOsFile;
  vfs.xOpen = &open;
  vfs.xDelete = &remove;
  random.seed(seed);
  sqlite3_vfs_register(&vfs, 1);
}

void cutPower(Cut cut, bool anyMoment) {
  std::unique_lock guard(mutex);
  if (!anyMoment) pendingCut = cut;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!anyMoment && !anyHeld() && std::chrono::steady_clock::now() < deadline) {
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    guard.lock();
  }
  cutNow(cut, anyMoment);
}

namespace {

// Called with the lock held, which is never given back: nothing of the process touches a file
// any more.
void cutNow(Cut cut, bool anyMoment) {
  std::vector<Landing> held;
  for (auto& [path, file] : files) {
    for (const Held& write : file->held) held.push_back({file.get(), &write, write.bytes.size()});
  }
  std::sort(held.begin(), held.end(),
            [](const Landing& a, const Landing& b) { return a.held->sequence < b.held->sequence; });
  std::vector<Landing> landed;
  std::size_t torn = 0;
  switch (cut) {
    case Cut::LoseAll:
      break;
    case Cut::SomeReached:
      for (const Landing& write : held) {
        if (random() % 2 == 0) landed.push_back(write);
      }
      std::shuffle(landed.begin(), landed.end(), random);
      break;
    case Cut::TornLast:
      landed = held;
      if (!landed.empty()) {
        Landing& last = landed.back();
        if (last.held->truncation) {
          if (random() % 2 == 0) landed.pop_back();
        } else {
          // Where a sector boundary falls inside the write, the disk stopped at one of them.
          const sqlite3_int64 start = last.held->offset;
          const sqlite3_int64 end = start + static_cast<sqlite3_int64>(last.held->bytes.size());
          std::vector<std::size_t> cuts;
          for (sqlite3_int64 at = (start / 512 + 1) * 512; at < end; at += 512) {
            cuts.push_back(static_cast<std::size_t>(at - start));
          }
          if (cuts.empty()) {
            landed.pop_back();
          } else {
            last.length = cuts[random() % cuts.size()];
            torn = 1;
          }
        }
      }
      break;
  }

  std::map<FileState*, int> descriptors;
  for (const Landing& write : landed) {
    int& fd = descriptors[write.file];
    if (fd == 0) fd = ::open(write.file->path.c_str(), O_WRONLY);
    if (fd < 0) continue;
    if (write.held->truncation) {
      (void)::ftruncate(fd, write.held->offset);
    } else {
      (void)::pwrite(fd, write.held->bytes.data(), write.length, write.held->offset);
    }
  }
  for (auto& [file, fd] : descriptors) {
    if (fd > 0) ::close(fd);
  }
  int filesLost = 0;
  for (auto& [path, file] : files) {
    const bool entryReached = cut == Cut::TornLast || (cut == Cut::SomeReached && random() % 2 == 0);
    if (file->unsyncedCreation && !entryReached) {
      ::unlink(path.c_str());
      ++filesLost;
    }
    if (file->database) ::unlink((path + "-shm").c_str());
  }

  const std::string line = "{\"level\":\"info\",\"msg\":\"power cut\",\"cut\":\"" + cutName(cut) +
                           "\",\"held_writes\":" + std::to_string(held.size()) +
                           ",\"reached\":" + std::to_string(landed.size()) +
                           ",\"torn\":" + std::to_string(torn) +
                           ",\"files_lost\":" + std::to_string(filesLost) +
                           ",\"any_moment\":" + (anyMoment ? "true" : "false") + "}\n";
  (void)::write(2, line.data(), line.size());
  ::_exit(0);
}

}  // namespace

}  // namespace store::testing::power
