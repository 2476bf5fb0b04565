/*
 * Lists, creates, reads and sends the WhatsApp campaigns of the configured supermarket. A campaign
 * is stored as 'draft' and becomes 'sent' when its send begins, before a message goes out, so a
 * row can say 'sent' while its counts are still 0. ExecuteCampaign depends on its order: read the
 * row, find the account, claim the row, collect the phones, send, then store the counts.
 */
#include "core/ids.h"
#include "db/row_json.h"
#include "handlers/handler.h"
#include "http/binding.h"
#include "http/pagination.h"

namespace store {
namespace {

http::Reply campaignNotFound() { return http::notFound("Campaign not found"); }
// Serves both the early status check and the lost claim in ExecuteCampaign, so a caller gets one
// answer for either.
http::Reply alreadySent() { return http::errorReply(400, "Campaign already sent", "ALREADY_SENT"); }

}  // namespace

http::Reply Handler::ListCampaigns(http::Context& c) {
  http::Page page = http::paginationParams(c);
  // Times from datetime('now') have whole seconds, so two campaigns can tie on created_at. The id
  // breaks the tie and keeps rows from repeating or going missing between pages.
  auto rows = DB.query(
      "SELECT id, supermarket_id, name, template_name, status, target_audience, scheduled_at, "
      "sent_count, failed_count, created_at FROM whatsapp_campaigns WHERE supermarket_id = ? "
      "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
      {config.SupermarketID, page.limit, page.offset});
  if (!rows) return http::dbError("Failed to fetch campaigns");
  return http::jsonReply(200, json{{"data", db::rowsToJson(*rows)}});
}

http::Reply Handler::CreateCampaign(http::Context& c) {
  http::Body body(c.body());
  std::string name = body.text("name", {.required = true});
  std::string templateName = body.text("template_name", {.required = true});
  std::string audience = body.text("target_audience", {.required = true});
  auto scheduledAt = body.optionalText("scheduled_at");
  // The reads above only record failures, so this test must come before the insert. A scheduled_at
  // that is given but is not a string fails here too.
  if (!body.ok()) return http::invalidRequest("name, template_name, and target_audience required");

  std::string id = NewUUID();
  // The counts start at 0, and an absent scheduled_at is stored as empty text, not NULL.
  auto inserted = DB.exec(
      "INSERT INTO whatsapp_campaigns (id, supermarket_id, name, template_name, status, "
      "target_audience, scheduled_at, sent_count, failed_count, created_at) "
      "VALUES (?, ?, ?, ?, 'draft', ?, ?, 0, 0, datetime('now'))",
      {id, config.SupermarketID, name, templateName, audience, scheduledAt.value_or("")});
  if (!inserted) {
    logger.error("failed to create campaign", {{"error", inserted.error().message}});
    return http::dbError("Failed to create campaign");
  }
  return http::jsonReply(201, json{{"id", id}, {"message", "Campaign created"}});
}

http::Reply Handler::GetCampaignDetail(http::Context& c) {
  auto row = DB.queryRow(
      "SELECT id, supermarket_id, name, template_name, status, target_audience, scheduled_at, "
      "sent_count, failed_count, created_at FROM whatsapp_campaigns "
      "WHERE id = ? AND supermarket_id = ?",
      {c.param("id"), config.SupermarketID});
  // The outer test is a failed query, the inner one a query that found no row. A campaign of
  // another supermarket also ends as not found.
  if (!row) return http::dbError("Failed to fetch campaign");
  if (!*row) return campaignNotFound();
  return http::jsonReply(200, db::rowToJson(**row));
}

http::Reply Handler::ExecuteCampaign(http::Context& c) {
  const std::string id = c.param("id");
  auto campaign = DB.queryRow(
      "SELECT id, template_name, target_audience, status FROM whatsapp_campaigns "
      "WHERE id = ? AND supermarket_id = ?",
      {id, config.SupermarketID});
  if (!campaign) return http::dbError("Failed to fetch campaign");
  if (!*campaign) return campaignNotFound();
  // Columns are read by their position in the SELECT: 1 is template_name, 2 target_audience, 3
  // status.
  const std::string templateName = (*campaign)->text(1);
  const std::string audience = (*campaign)->text(2);
  if ((*campaign)->text(3) == "sent") return alreadySent();

  // Looked up before the claim, so a supermarket without an account leaves its campaign unsent and
  // can execute it later.
  auto account = findWhatsAppAccount(DB, config.SupermarketID);
  if (!account) return http::errorReply(400, "WhatsApp not configured", "NOT_CONFIGURED");

  // Only one send request gets past this update.
  auto claimed = DB.exec(
      "UPDATE whatsapp_campaigns SET status = 'sent' WHERE id = ? AND supermarket_id = ? "
      "AND status != 'sent'",
      {id, config.SupermarketID});
  if (!claimed) return http::dbError("Failed to update campaign");
  // No changed row means it stopped matching after the read above, as when a second request
  // claimed it first.
  if (claimed->changes == 0) return alreadySent();

  // The join gives one row per transaction, so without DISTINCT a box with 12 recent transactions
  // would put its phone in the list 12 times. An audience other than exactly 'active_members'
  // takes the second query.
  auto recipients =
      audience == "active_members"
          ? DB.query(
                "SELECT DISTINCT bn.phone FROM box_numbers bn "
                "JOIN sales_transactions st ON bn.id = st.box_number_id "
                "WHERE bn.supermarket_id = ? AND bn.is_active = 1 AND bn.phone != '' "
                "AND st.transaction_date > datetime('now', '-90 days')",
                {config.SupermarketID})
          : DB.query(
                "SELECT phone FROM box_numbers WHERE supermarket_id = ? AND is_active = 1 "
                "AND phone != ''",
                {config.SupermarketID});
  std::vector<std::string> phones;
  if (recipients) {
    phones.reserve(recipients->size());
    for (const db::Row& row : *recipients) phones.push_back(row.text(0));
  } else {
    logger.error("read campaign recipients failed", {{"error", recipients.error().message}});
  }

  CampaignOutcome outcome =
      sendCampaignMessages(whatsapp, campaignPacer, campaignPacing, account->phoneNumberId,
                           account->accessToken, templateName, phones);

  (void)DB.exec(
      "UPDATE whatsapp_campaigns SET status = 'sent', sent_count = ?, failed_count = ?, "
      "sent_at = datetime('now') WHERE id = ?",
      {outcome.sent, outcome.failed, id});
  // With 60 sent, 3 failed and 37 not sent, the row and the reply carry 60 and 3, and only this
  // warning has the 37.
  if (outcome.notSent > 0) {
    logger.warn("campaign cut short by the server's stop",
                {{"campaign_id", id}, {"not_sent_count", outcome.notSent}});
  }
  logger.info(
      "campaign sent",
      {{"campaign_id", id}, {"sent_count", outcome.sent}, {"failed_count", outcome.failed}});
  return http::jsonReply(200, json{{"failed_count", outcome.failed},
                                   {"message", "Campaign sent"},
                                   {"sent_count", outcome.sent}});
}

}  // namespace store
