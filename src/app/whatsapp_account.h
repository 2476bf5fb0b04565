#pragma once
// `store-server whatsapp-account`: writes this store's WhatsApp Cloud API account until the
// society delivers it. Secrets come from the environment or standard input, never from the
// command line, and are never echoed, printed or logged.
#include <istream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/result.h"
#include "core/settings.h"
#include "db/database.h"

namespace store {

struct WhatsAppAccountSetup {
  std::string phoneNumberId;
  std::string accessToken;
  std::string appSecret;
  std::string verifyToken;
};

// Reads the phone number id from "--phone-number-id <id>" (or WHATSAPP_PHONE_NUMBER_ID), and
// WHATSAPP_ACCESS_TOKEN, WHATSAPP_APP_SECRET and WHATSAPP_VERIFY_TOKEN from the environment;
// each secret missing there is read as one line of `input`, in that order. The access token,
// app secret and verify token must not be empty.
Result<WhatsAppAccountSetup> readWhatsAppAccountSetup(const std::vector<std::string>& args,
                                                      std::istream& input,
                                                      const EnvLookup& environment,
                                                      bool promptOnTerminal = false);

// Makes `setup` the store's one active account: the store's existing account row is updated
// (the oldest one when there are several), or a new one is inserted; any other row of the
// store is deactivated. Returns the account's id.
Result<std::string> saveWhatsAppAccount(db::Database& database, const std::string& supermarketId,
                                        const WhatsAppAccountSetup& setup);

// The subcommand; `args` are the words after "whatsapp-account". Returns the exit status.
int runWhatsAppAccount(const std::vector<std::string>& args, const Clock& clock, Logger& logger);

}  // namespace store
