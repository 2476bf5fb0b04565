/*
 * Sends one template to a list of phones from several threads that draw indexes from a shared
 * counter, so each phone is taken by exactly one of them. Before a send, a thread waits for its
 * slot from the pacer, which campaigns can share to keep a number's combined rate. The calling
 * thread works too, and the totals are read after the helpers are joined.
 */
#include "services/campaign_sender.h"
#include "core/metrics.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace store {

void SendPacer::waitTurn(const std::string& phoneNumberId, double messagesPerSecond) {
  // Written as a negation so that NaN, like zero or less, means no pacing.
  if (!(messagesPerSecond > 0)) return;
  using std::chrono::steady_clock;
  auto interval = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::duration<double>(1.0 / messagesPerSecond));
  steady_clock::time_point slot;
  {
    std::lock_guard lock(mutex_);
    auto now = steady_clock::now();
    auto& next = nextSlot_[phoneNumberId];
    // At 80 a second the interval is 12.5 ms, so three calls at once get slots at 0, 12.5 and 25
    // ms. Taking the later of now and next means idle time is not saved up for a burst.
    slot = std::max(now, next);
    next = slot + interval;
  }
  // Slept outside the lock, so others can reserve later slots meanwhile.
  std::this_thread::sleep_until(slot);
}

json campaignTemplateMessage(const std::string& to, const std::string& templateName) {
  return {{"messaging_product", "whatsapp"},
          {"to", to},
          {"type", "template"},
          {"template", {{"name", templateName}, {"language", {{"code", "ar"}}}}}};
}

CampaignOutcome sendCampaignMessages(const WhatsAppSender& sender, SendPacer& pacer,
                                     const CampaignPacing& pacing, const std::string& phoneNumberId,
                                     const std::string& accessToken,
                                     const std::string& templateName,
                                     const std::vector<std::string>& phones) {
  std::atomic<std::size_t> nextIndex{0};
  std::atomic<std::int64_t> sent{0};
  std::atomic<std::int64_t> failed{0};
  std::atomic<std::int64_t> notSent{0};
  auto stopped = [&] { return pacing.stop != nullptr && pacing.stop->load(); };
  auto work = [&] {
    for (std::size_t i = nextIndex++; i < phones.size(); i = nextIndex++) {
      if (!stopped()) pacer.waitTurn(phoneNumberId, pacing.messagesPerSecond);
      // Asked again because the stop may come during the wait. The loop still runs through the
      // remaining phones, counting them as not sent.
      if (stopped()) {
        ++notSent;
        continue;
      }
      WhatsAppDelivery delivery =
          sender.send(phoneNumberId, accessToken, campaignTemplateMessage(phones[i], templateName));
      ++(delivery.sent() ? sent : failed);
      (delivery.sent() ? metrics::registry().campaignMessagesSent
                       : metrics::registry().campaignMessagesFailed)
          .add();
    }
  };

  std::size_t wanted =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(pacing.workers, 1)), phones.size());
  std::vector<std::thread> helpers;
  // Starts at 1 because the caller is the first worker: 16 workers and 3 phones make 2 helpers.
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones running share the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  return {sent.load(), failed.load(), notSent.load()};
}

}  // namespace store
