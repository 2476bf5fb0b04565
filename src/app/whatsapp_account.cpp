/*
 * Stores the WhatsApp credentials of the configured store and leaves it with one active account.
 * The phone number id may come from the arguments or the environment; the three secrets come from
 * the environment or standard input and are refused as arguments. `runWhatsAppAccount` gathers and
 * checks the values before it opens and upgrades the database, then `saveWhatsAppAccount`
 * overwrites the store's account or adds its first one in a single transaction.
 */
#include "app/whatsapp_account.h"

#include <cctype>
#include <cstdio>
#include <iostream>

#include "core/ids.h"
#include "db/migrations.h"
#include "platform/platform.h"
#include "services/upgrade_backup.h"

namespace store {
namespace {

// Turns terminal echo off while a secret is typed.
using HiddenInput = platform::EchoOff;

// `std::getline` removes the LF but leaves the CR of a CRLF line.
std::string withoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

Result<WhatsAppAccountSetup> readWhatsAppAccountSetup(const std::vector<std::string>& args,
                                                      std::istream& input,
                                                      const EnvLookup& environment,
                                                      bool promptOnTerminal) {
  WhatsAppAccountSetup setup;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A flag with nothing after it fails this test and is reported as an unknown argument.
    if (args[i] == "--phone-number-id" && i + 1 < args.size()) {
      setup.phoneNumberId = args[++i];
    } else {
      return Error{"unknown argument " + args[i] +
                   " (secrets are read from the environment or standard input)"};
    }
  }
  if (setup.phoneNumberId.empty()) {
    setup.phoneNumberId = environment("WHATSAPP_PHONE_NUMBER_ID").value_or("");
  }
  if (setup.phoneNumberId.empty()) return Error{"the phone number id is required"};
  for (char c : setup.phoneNumberId) {
    // The cast is needed because `std::isalnum` is undefined for negative `char` values.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return Error{"the phone number id may hold only letters and digits"};
    }
  }

  // The order of this table is the order in which lines are read from standard input, so changing
  // it would break piped input. `target` points into `setup`.
  struct Secret {
    const char* variable;
    const char* prompt;
    std::string* target;
  } secrets[] = {{"WHATSAPP_ACCESS_TOKEN", "Access token: ", &setup.accessToken},
                 {"WHATSAPP_APP_SECRET", "App secret: ", &setup.appSecret},
                 {"WHATSAPP_VERIFY_TOKEN", "Webhook verify token: ", &setup.verifyToken}};
  for (const Secret& secret : secrets) {
    // A value from the environment uses up no input line: with only WHATSAPP_APP_SECRET set, the
    // input holds two lines, the access token and then the verify token. A variable set to nothing
    // counts as unset.
    if (auto value = environment(secret.variable); value && !value->empty()) {
      *secret.target = *value;
      continue;
    }
    std::string line;
    {
      // The prompt goes to stderr, apart from normal output. The block limits `hidden` to the
      // typing of one secret, and the line break is printed afterwards because the Enter key is
      // not echoed.
      if (promptOnTerminal) std::fputs(secret.prompt, stderr);
      HiddenInput hidden;
      std::getline(input, line);
      if (promptOnTerminal) std::fputs("\n", stderr);
    }
    *secret.target = withoutLineEnd(line);
    // End of input leaves `line` empty, so too few lines end here as well.
    if (secret.target->empty()) {
      return Error{std::string(secret.variable) + " is empty (set it or give it on standard input)"};
    }
    for (char c : *secret.target) {
      if (c == '\0' || c == '\r' || c == '\n') return Error{std::string(secret.variable) + " is not valid"};
    }
  }
  return setup;
}

Result<std::string> saveWhatsAppAccount(db::Database& database, const std::string& supermarketId,
                                        const WhatsAppAccountSetup& setup) {
  auto tx = database.begin();
  if (!tx) return tx.error();
  // Takes an active account first, then the oldest, and reuses its id, so saving again changes
  // that row instead of adding one. With an old inactive A and an active B, B is overwritten.
  auto existing = tx->queryRow(
      "SELECT id FROM whatsapp_accounts WHERE supermarket_id = ? "
      "ORDER BY is_active DESC, created_at, rowid LIMIT 1",
      {supermarketId});
  if (!existing) return existing.error();
  std::string id = *existing ? (*existing)->text(0) : NewUUID();
  auto written = tx->exec(
      "INSERT INTO whatsapp_accounts (id, supermarket_id, phone_number_id, access_token, "
      "verify_token, app_secret, is_active) VALUES (?, ?, ?, ?, ?, ?, 1) "
      "ON CONFLICT (id) DO UPDATE SET phone_number_id = excluded.phone_number_id, "
      "access_token = excluded.access_token, verify_token = excluded.verify_token, "
      "app_secret = excluded.app_secret, is_active = 1, updated_at = datetime('now')",
      {id, supermarketId, setup.phoneNumberId, setup.accessToken, setup.verifyToken,
       setup.appSecret});
  if (!written) return written.error();
  // Switching off the rest in the same transaction keeps one active account per store; rows
  // already inactive keep their `updated_at`.
  auto others = tx->exec(
      "UPDATE whatsapp_accounts SET is_active = 0, updated_at = datetime('now') "
      "WHERE supermarket_id = ? AND id <> ? AND is_active = 1",
      {supermarketId, id});
  if (!others) return others.error();
  if (auto committed = tx->commit(); !committed) return committed.error();
  return id;
}

// Returns 2 for bad arguments or input and 1 for any other failure.
int runWhatsAppAccount(const std::vector<std::string>& args, const Clock& clock, Logger& logger) {
  auto config = loadConfig(".env", processEnvironment);
  if (!config) {
    std::fprintf(stderr, "whatsapp-account: failed to load config: %s\n",
                 config.error().message.c_str());
    return 1;
  }
  if (config->SupermarketID.empty()) {
    std::fprintf(stderr, "whatsapp-account: SUPERMARKET_ID is not set\n");
    return 1;
  }
  auto setup = readWhatsAppAccountSetup(args, std::cin, processEnvironment,
                                        platform::standardInputIsTerminal());
  if (!setup) {
    std::fprintf(stderr, "whatsapp-account: %s\n", setup.error().message.c_str());
    return 2;
  }
  auto database = db::Database::Connect(config->DSN(), clock);
  if (!database) {
    std::fprintf(stderr, "whatsapp-account: %s\n", database.error().message.c_str());
    return 1;
  }
  if (auto failed = services::upgradeDatabase(**database, config->DBPath, config->BackupDir,
                                              "migrations", logger, clock)) {
    std::fprintf(stderr, "whatsapp-account: %s: %s\n", failed->what.c_str(), failed->why.c_str());
    return 1;
  }
  auto saved = saveWhatsAppAccount(**database, config->SupermarketID, *setup);
  if (!saved) {
    std::fprintf(stderr, "whatsapp-account: failed to save the account: %s\n",
                 saved.error().message.c_str());
    return 1;
  }
  std::printf("Saved the WhatsApp account of supermarket %s (phone number id %s).\n",
              config->SupermarketID.c_str(), setup->phoneNumberId.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace store
