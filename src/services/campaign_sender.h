#pragma once
// Sending one campaign template to many recipients: a bounded number of exchanges at once,
// paced per sending number so that the Cloud API's per-number rate is never exceeded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "services/whatsapp_sender.h"

namespace store {

struct CampaignPacing {
  // Messages in flight at once.
  int workers = 16;
  // Messages per second per sending number at most (the Cloud API's limit); 0 for no limit.
  double messagesPerSecond = 80;
  // Once set (the server is stopping), no further message is started; those in flight finish.
  const std::atomic<bool>* stop = nullptr;
};

// Hands out send times per sending number, evenly spaced at the number's rate, to every
// campaign of the process.
class SendPacer {
 public:
  // Blocks until the number may send its next message.
  void waitTurn(const std::string& phoneNumberId, double messagesPerSecond);

 private:
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> nextSlot_;
};

// The template message of a campaign (Arabic, no parameters).
json campaignTemplateMessage(const std::string& to, const std::string& templateName);

struct CampaignOutcome {
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  std::int64_t notSent = 0;  // left out because the server stopped
};

// Sends the template once to each phone (in list order of start), counting every message
// exactly once as sent (200 or 201) or failed (not built, transport failure, any other status),
// or as not sent when the stop came first.
CampaignOutcome sendCampaignMessages(const WhatsAppSender& sender, SendPacer& pacer,
                                     const CampaignPacing& pacing, const std::string& phoneNumberId,
                                     const std::string& accessToken,
                                     const std::string& templateName,
                                     const std::vector<std::string>& phones);

}  // namespace store
