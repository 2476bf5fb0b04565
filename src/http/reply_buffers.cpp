#include "http/reply_buffers.h"

#include <mutex>
#include <vector>

namespace store::http {
namespace {

// A few: as many as large replies are usually written at once.
constexpr std::size_t kKept = 4;
constexpr std::size_t kLargestKept = std::size_t{16} << 20;

std::mutex mutex;
std::vector<std::string> kept;

}  // namespace

std::string ReplyBuffers::take() {
  std::lock_guard guard(mutex);
  if (kept.empty()) return {};
  std::string text = std::move(kept.back());
  kept.pop_back();
  return text;
}

void ReplyBuffers::giveBack(std::string text) {
  if (text.capacity() < kLargeReply || text.capacity() > kLargestKept) return;
  text.clear();
  std::lock_guard guard(mutex);
  if (kept.size() < kKept) kept.push_back(std::move(text));
}

}  // namespace store::http
