#pragma once
// Memory for large reply texts, kept from one reply to the next: a report of megabytes written
// into memory that was used before is not slowed down by the kernel handing out and clearing
// fresh pages for it on every request.
#include <cstddef>
#include <string>

namespace store::http {

class ReplyBuffers {
 public:
  // Replies at least this large are sent from their text and give its memory back afterwards.
  static constexpr std::size_t kLargeReply = std::size_t{256} << 10;

  // An empty text with the room of one given back earlier, or a new one.
  static std::string take();
  // Keeps the memory of `text` for a later reply, unless enough is kept already or it is
  // larger than replies usually are.
  static void giveBack(std::string text);
};

}  // namespace store::http
