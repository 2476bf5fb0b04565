/*
 * Answers the WhatsApp webhook: the subscription check, and signed deliveries whose messages drive
 * a menu chatbot in Arabic and English. A delivery is verified over its raw body and parsed
 * completely into sender and text pairs; then each pair with both parts is answered and the result
 * logged. The conversation is kept in chatbot_sessions, found by supermarket and phone. Each step
 * loads that row, builds a Chatbot around it, writes the next state and returns the reply text, so
 * only the database carries the conversation from one message to the next.
 */
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "core/ids.h"
#include "handlers/handler.h"
#include "services/webhook_signature.h"

namespace store {
namespace {

// The chatbot's texts. A keycap digit is the digit, U+FE0F and U+20E3.
// clang-format off
#define KEYCAP(digit) digit "\uFE0F\u20E3"

constexpr std::string_view kLanguagePrompt =
    "مرحباً! Welcome!\n\n" KEYCAP("1") " العربية\n" KEYCAP("2") " English";

// Both languages fill this by position and all members have one type, so a swapped pair of texts
// would still compile. Keep the order here, in kEnglish and in kArabic the same. The digits in
// welcomeMenu must also match the choices in handleWelcomeChoice. The four "no..." texts end in a
// blank line because the menu is appended to them.
struct ChatTexts {
  std::string_view welcomeMenu;
  std::string_view contactReply;
  std::string_view lookupNotice;
  std::string_view memberGreeting;  // first name, box number
  std::string_view noMembership;
  std::string_view itemPrompt;
  std::string_view noProducts;
  std::string_view resultsHeader;
  std::string_view noDirectory;
  std::string_view directoryHeader;
  std::string_view noQuestions;
  std::string_view questionsHeader;
  std::string_view questionsFooter;
};

constexpr ChatTexts kEnglish{
    "Choose from the menu:\n\n"
    KEYCAP("1") " Member Services\n"
    KEYCAP("2") " Item Search\n"
    KEYCAP("3") " Directory\n"
    KEYCAP("4") " FAQ\n"
    KEYCAP("5") " Contact Us\n\n"
    KEYCAP("0") " Back to main menu",
    "A staff member will contact you shortly. Thank you!\n\n" KEYCAP("0") " Back to menu",
    "Looking up your membership...",
    "Hello %s!\nBox Number: %d\n\nPress 0 to return to menu",
    "No membership found for this phone number.\n\n",
    "Enter product name or barcode:",
    "No products found.\n\n",
    "Search results:\n\n",
    "No directory information available.\n\n",
    "Directory:\n\n",
    "No FAQs available.\n\n",
    "Frequently Asked Questions:\n\n",
    "\nEnter a number to see the answer\n" KEYCAP("0") " Back to menu",
};

constexpr ChatTexts kArabic{
    "اختر من القائمة:\n\n"
    KEYCAP("1") " خدمات الأعضاء\n"
    KEYCAP("2") " البحث عن منتج\n"
    KEYCAP("3") " دليل الجمعية\n"
    KEYCAP("4") " الأسئلة الشائعة\n"
    KEYCAP("5") " تواصل معنا\n\n"
    KEYCAP("0") " العودة للقائمة الرئيسية",
    "سيتواصل معك أحد موظفينا قريباً. شكراً لتواصلك!\n\n" KEYCAP("0") " العودة للقائمة",
    "جاري البحث عن بيانات عضويتك...",
    "مرحباً %s!\nرقم الصندوق: %d\n\nللعودة للقائمة اضغط 0",
    "لم يتم العثور على عضوية مرتبطة بهذا الرقم.\n\n",
    "أدخل اسم المنتج أو الباركود:",
    "لم يتم العثور على منتجات.\n\n",
    "نتائج البحث:\n\n",
    "لا يوجد معلومات دليل متاحة.\n\n",
    "دليل الجمعية:\n\n",
    "لا يوجد أسئلة شائعة متاحة.\n\n",
    "الأسئلة الشائعة:\n\n",
    "\nأدخل رقم السؤال للحصول على الإجابة\n" KEYCAP("0") " العودة للقائمة",
};

// The same in both languages.
constexpr std::string_view kResultLine = "%d. %s\n   Barcode: %s | Price: %s KD\n";
// Starts with a newline because a result line ends in just one; a directory entry already ends in
// a blank line, so kDirectoryFooter needs none.
constexpr std::string_view kResultsFooter = "\n" KEYCAP("0") " Back to menu";
constexpr std::string_view kDirectoryEntry = "📍 %s\n%s\n\n";
constexpr std::string_view kDirectoryFooter = KEYCAP("0") " Back to menu";
constexpr std::string_view kQuestionLine = "%d. %s\n";
constexpr std::string_view kAnswer = "❓ %s\n\n%s\n\n" KEYCAP("0") " Back to menu";

#undef KEYCAP
// clang-format on

const ChatTexts& textsFor(const std::string& language) {
  // Anything but "ar" gives English, including the empty language that a new session starts with.
  return language == "ar" ? kArabic : kEnglish;
}

// Replaces each %s or %d of `format`, in order, with the next value.
std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  // Values arrive as text, so %d is treated like %s and numbers go through std::to_string first.
  // For example, "%d. %s\n" with "2" and "Opening hours?" becomes "2. Opening hours?\n". Inserted
  // text is not scanned again, so a % inside a product name is copied as it stands, and a marker
  // left without a value stays in the output.
  std::string out;
  out.reserve(format.size() + 64);
  auto value = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'd') && value != values.end()) {
      out += *value++;
      // Skips the letter of the marker; the loop's own increment skips the %.
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// A question number as typed: leading blanks and a sign, then decimal digits; whatever
// follows the digits is ignored. None when the text does not start with a number.
std::optional<std::int64_t> leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // Compares the sign first and then steps past it, so digits below marks the first place a digit
  // may stand.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = i;
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any list, no overflow
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Once value reaches the cap, further digits are passed over but not added. It therefore stays
    // below ten times 2^40, and neither the multiplication nor the later negation can overflow.
    if (value < kCap) value = value * 10 + (text[i] - '0');
    ++i;
  }
  // No digit was consumed, as with "abc" or a lone "+". By contrast "  3rd" gives 3 and "-2" gives
  // -2, which the caller's range check then turns down.
  if (i == digits) return std::nullopt;
  return negative ? -value : value;
}

struct ChatSession {
  std::string id;
  std::string supermarketId;
  std::string state;
  std::string language;
};

// One conversation step against the store: reads the session's content, writes its state.
// Store failures never surface: a failed write keeps the old state, a failed read of content
// counts as empty.
class Chatbot {
 public:
  // The parameter has been moved from by the time texts_ is set, so the language is read from
  // session_. This relies on session_ being declared before texts_, since members are initialised
  // in declaration order.
  Chatbot(db::Database& database, ChatSession session)
      : db_(database), session_(std::move(session)), texts_(textsFor(session_.language)) {}

  std::string reply(const std::string& phone, const std::string& text) {
    // "0" leads back to the menu from every state but the language choice, where it falls through
    // to handleLangSelect and repeats the prompt. The match is exact, so "0" with a blank after it
    // is not taken as a return.
    if (text == "0" && session_.state != "LANGUAGE_SELECT") {
      updateSessionState("WELCOME");
      return std::string(texts_.welcomeMenu);
    }
    const std::string& state = session_.state;
    if (state == "LANGUAGE_SELECT") return handleLangSelect(text);
    if (state == "WELCOME") return handleWelcomeChoice(text);
    // Choosing "1" in the menu only sends the notice; the lookup runs on the sender's next
    // message. It goes by the phone, so the text of that message does not matter unless it is "0".
    if (state == "MEMBER_SERVICES") return handleMemberServices(phone);
    if (state == "ITEM_SEARCH") return handleItemSearch(text);
    if (state == "DIRECTORY") return handleDirectory();
    if (state == "FAQ") return handleFAQ(text);
    if (state == "CONTACT") {
      updateSessionState("WELCOME");
      return std::string(texts_.welcomeMenu);
    }
    // A state that none of the branches knows starts the conversation again from the language
    // choice.
    updateSessionState("LANGUAGE_SELECT");
    return std::string(kLanguagePrompt);
  }

 private:
  // Changes the row but not session_.state, so a handler may call this first and still work from
  // the session as it was loaded.
  void updateSessionState(const char* state) {
    (void)db_.exec(
        "UPDATE chatbot_sessions SET state = ?, updated_at = datetime('now') WHERE id = ?",
        {state, session_.id});
  }

  std::string handleLangSelect(const std::string& text) {
    if (text == "1") {
      (void)db_.exec(
          "UPDATE chatbot_sessions SET language = 'ar', state = ?, updated_at = datetime('now') "
          "WHERE id = ?",
          {"WELCOME", session_.id});
      // Uses kArabic directly because texts_ was bound to the session's earlier language before
      // this choice was made.
      return std::string(kArabic.welcomeMenu);
    }
    if (text == "2") {
      (void)db_.exec(
          "UPDATE chatbot_sessions SET language = 'en', state = ?, updated_at = datetime('now') "
          "WHERE id = ?",
          {"WELCOME", session_.id});
      return std::string(kEnglish.welcomeMenu);
    }
    // Any other answer writes nothing, so the next message is again read as a language choice.
    return std::string(kLanguagePrompt);
  }

  std::string handleWelcomeChoice(const std::string& text) {
    if (text == "1") {
      updateSessionState("MEMBER_SERVICES");
      return std::string(texts_.lookupNotice);
    }
    if (text == "2") {
      updateSessionState("ITEM_SEARCH");
      return std::string(texts_.itemPrompt);
    }
    if (text == "3") {
      updateSessionState("DIRECTORY");
      // The list is sent at once and handleDirectory sets the state back to WELCOME. DIRECTORY
      // stays in the row only if that second write fails, and reply then serves the list on the
      // next message.
      return handleDirectory();
    }
    if (text == "4") {
      updateSessionState("FAQ");
      // Empty text asks for the list. Passing on the "4" that chose this entry would be read as a
      // request for the fourth question.
      return handleFAQ("");
    }
    if (text == "5") {
      updateSessionState("CONTACT");
      return std::string(texts_.contactReply);
    }
    // An unknown choice repeats the menu and leaves the state at WELCOME.
    return std::string(texts_.welcomeMenu);
  }

  std::string handleMemberServices(const std::string& phone) {
    // Written before the lookup, so every outcome below leaves the sender at the menu. A failed
    // query and an unknown phone give the same reply.
    updateSessionState("WELCOME");
    auto member = db_.queryRow(
        "SELECT box_number, COALESCE(first_name_ar, '') as first_name_ar, "
        "COALESCE(first_name_en, '') as first_name_en FROM box_numbers "
        "WHERE phone = ? AND supermarket_id = ? AND is_active = 1",
        {phone, session_.supermarketId});
    if (!member || !*member) {
      return std::string(texts_.noMembership) + std::string(texts_.welcomeMenu);
    }
    const db::Row& row = **member;
    // Columns 1 and 2 are the Arabic and English first names; COALESCE makes a missing one empty
    // text instead of NULL.
    std::string name = session_.language == "ar" ? row.text(1) : row.text(2);
    return fill(texts_.memberGreeting, {name, std::to_string(row.integer(0))});
  }

  std::string handleItemSearch(const std::string& text) {
    if (text.empty()) return std::string(texts_.itemPrompt);
    updateSessionState("WELCOME");
    // For "milk" the names are matched against "%milk%", so the word may stand anywhere in them,
    // while the barcode must equal the whole text.
    std::string pattern = "%" + text + "%";
    auto items = db_.query(
        "SELECT COALESCE(name_ar, name_en) as name_ar, barcode, "
        "CAST(selling_price AS TEXT) as selling_price FROM supermarket_items "
        "WHERE supermarket_id = ? AND is_active = 1 "
        "AND (barcode = ? OR name_ar LIKE ? OR name_en LIKE ?) LIMIT 5",
        {session_.supermarketId, text, pattern, pattern});
    if (!items || items->empty()) {
      return std::string(texts_.noProducts) + std::string(texts_.welcomeMenu);
    }
    std::string reply(texts_.resultsHeader);
    // These numbers only label the lines. The state is WELCOME by now, so answering "2" starts a
    // new search instead of picking the second result.
    int number = 0;
    for (const db::Row& item : *items) {
      reply +=
          fill(kResultLine, {std::to_string(++number), item.text(0), item.text(1), item.text(2)});
    }
    reply += kResultsFooter;
    return reply;
  }

  std::string handleDirectory() {
    // The directory needs no further answer, so the sender returns to the menu whether or not
    // there are entries.
    updateSessionState("WELCOME");
    auto entries = db_.query(
        "SELECT title, content FROM chatbot_directory WHERE supermarket_id = ? AND is_active = 1 "
        "ORDER BY sort_order",
        {session_.supermarketId});
    if (!entries || entries->empty()) {
      return std::string(texts_.noDirectory) + std::string(texts_.welcomeMenu);
    }
    std::string reply(texts_.directoryHeader);
    for (const db::Row& entry : *entries) {
      reply += fill(kDirectoryEntry, {entry.text(0), entry.text(1)});
    }
    reply += kDirectoryFooter;
    return reply;
  }

  std::string handleFAQ(const std::string& text) {
    // Read on every call, both to show the list and to resolve a number. The shared query and its
    // sort_order make the typed number and the displayed one count the same way.
    auto questions = db_.query(
        "SELECT id, question, answer FROM chatbot_faqs WHERE supermarket_id = ? AND is_active = 1 "
        "ORDER BY sort_order",
        {session_.supermarketId});
    std::size_t count = questions ? questions->size() : 0;
    if (count == 0) {
      updateSessionState("WELCOME");
      return std::string(texts_.noQuestions) + std::string(texts_.welcomeMenu);
    }
    if (!text.empty()) {
      auto chosen = leadingInteger(text);
      // The bounds are checked before the cast to an unsigned index. With 3 questions, "3" picks
      // index 2, while "4", "-1" and "help" fall through to the list.
      if (chosen && *chosen >= 1 && *chosen <= static_cast<std::int64_t>(count)) {
        updateSessionState("WELCOME");
        const db::Row& question = (*questions)[static_cast<std::size_t>(*chosen - 1)];
        return fill(kAnswer, {question.text(1), question.text(2)});
      }
    }
    // The state is not changed on this path, so after "4" in the menu it stays FAQ and the next
    // message can choose a question.
    std::string reply(texts_.questionsHeader);
    int number = 0;
    for (const db::Row& question : *questions) {
      reply += fill(kQuestionLine, {std::to_string(++number), question.text(1)});
    }
    reply += texts_.questionsFooter;
    return reply;
  }

  db::Database& db_;
  ChatSession session_;
  const ChatTexts& texts_;
};

// Either part may be empty: a message without text, such as an image, is still collected, and
// WhatsAppWebhook passes over it.
struct IncomingMessage {
  std::string from;
  std::string body;
};

// A JSON value at `key` of the kind wanted; absent and null read as not there, any other
// kind makes the payload invalid.
const json* member(const json& object, const char* key, json::value_t kind, bool& valid) {
  // The caller must pass an object. The result points into it, so the payload has to outlive the
  // pointer. The valid flag is cleared here and never set again, which lets one flag cover a whole
  // walk.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  if (found->type() != kind) {
    valid = false;
    return nullptr;
  }
  return &*found;
}

// The messages of a delivery in order (entry[].changes[].value.messages[] with from and
// text.body); none when the payload does not have that shape.
std::optional<std::vector<IncomingMessage>> incomingMessages(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  // An lvalue of the same type as *entries, so the conditional in each loop refers to an array
  // without copying it, and an absent list simply gives no rounds.
  static const json kNone = json::array();
  bool valid = true;
  std::vector<IncomingMessage> messages;
  const json* entries = member(payload, "entry", json::value_t::array, valid);
  for (const json& entry : entries ? *entries : kNone) {
    if (!entry.is_object()) return std::nullopt;
    const json* changes = member(entry, "changes", json::value_t::array, valid);
    for (const json& change : changes ? *changes : kNone) {
      if (!change.is_object()) return std::nullopt;
      const json* value = member(change, "value", json::value_t::object, valid);
      const json* list = value ? member(*value, "messages", json::value_t::array, valid) : nullptr;
      for (const json& message : list ? *list : kNone) {
        if (!message.is_object()) return std::nullopt;
        IncomingMessage incoming;
        if (const json* from = member(message, "from", json::value_t::string, valid)) {
          incoming.from = from->get<std::string>();
        }
        if (const json* text = member(message, "text", json::value_t::object, valid)) {
          if (const json* body = member(*text, "body", json::value_t::string, valid)) {
            incoming.body = body->get<std::string>();
          }
        }
        // Kept only in the local list for now: a malformed message later in the delivery rejects
        // all of it before a single reply is sent.
        messages.push_back(std::move(incoming));
      }
    }
  }
  // During the walk a value of the wrong kind looks like an absent one; the delivery is turned
  // down for it here.
  if (!valid) return std::nullopt;
  return messages;
}

bool sameSecret(const std::string& given, const std::string& expected) {
  return crypto::sameBytes(given, expected);
}

http::Reply notConfigured() {
  return http::errorReply(404, "WhatsApp not configured", "NOT_CONFIGURED");
}

}  // namespace

http::Reply Handler::WhatsAppWebhookVerify(http::Context& c) {
  // An absent mode reads as empty text and is refused before the database is asked.
  if (c.query("hub.mode") != "subscribe") {
    return http::errorReply(400, "Invalid mode", "INVALID_MODE");
  }
  auto account = findWhatsAppAccount(DB, c.param("supermarket_id"));
  if (!account) return notConfigured();
  // An account without a verify token accepts no subscription.
  if (account->verifyToken.empty() ||
      !sameSecret(c.query("hub.verify_token"), account->verifyToken)) {
    return http::errorReply(403, "Invalid verify token", "INVALID_TOKEN");
  }
  http::Reply reply;
  reply.status = 200;
  // The subscription handshake expects the challenge back unchanged, so it goes out as plain text
  // and not inside JSON.
  reply.body = c.query("hub.challenge");
  reply.contentType = "text/plain; charset=utf-8";
  return reply;
}

http::Reply Handler::WhatsAppWebhook(http::Context& c) {
  const std::string supermarketId = c.param("supermarket_id");
  // Comes before the signature check because the secret belongs to the account.
  auto account = findWhatsAppAccount(DB, supermarketId);
  if (!account) return notConfigured();
  // Nothing of a delivery is read before its signature is verified over the raw body.
  if (!verifyWebhookSignature(account->appSecret, c.body(), c.header("X-Hub-Signature-256"))) {
    return http::errorReply(401, "Invalid signature", "INVALID_SIGNATURE");
  }
  // With exceptions turned off, malformed text gives a discarded value, which ends in the same 400
  // as a payload of the wrong shape.
  json payload = json::parse(c.body(), nullptr, false);
  auto messages = payload.is_discarded() ? std::nullopt : incomingMessages(payload);
  if (!messages) return http::errorReply(400, "Invalid payload", "INVALID_PAYLOAD");

  for (const IncomingMessage& message : *messages) {
    if (message.from.empty() || message.body.empty()) continue;
    std::string reply = processChatbotMessage(supermarketId, message.from, message.body);
    if (reply.empty()) continue;
    Status sent =
        sendWhatsAppMessage(account->phoneNumberId, account->accessToken, message.from, reply);
    // A failed send is logged and the loop goes on to the next message, and the delivery is still
    // answered with 200. The chatbot has already written its next state by then.
    if (!sent) {
      logger.error("Failed to send chatbot response",
                   {{"phone", message.from}, {"error", sent.error().message}});
      logWhatsAppMessage(supermarketId, message.from, "chatbot", "failed", sent.error().message);
    } else {
      logWhatsAppMessage(supermarketId, message.from, "chatbot", "sent", "");
    }
  }
  return http::jsonReply(200, json{{"status", "ok"}});
}

std::string Handler::processChatbotMessage(const std::string& supermarketId,
                                           const std::string& phone, const std::string& text) {
  auto found = DB.queryRow(
      "SELECT id, supermarket_id, phone, state, language, updated_at FROM chatbot_sessions "
      "WHERE supermarket_id = ? AND phone = ? LIMIT 1",
      {supermarketId, phone});
  // A failed read is treated like a missing session. The text of a first message is not
  // interpreted, so even "1" is answered with the language prompt.
  if (!found || !*found) {
    // A second first message racing this one finds its insert refused; both get the prompt.
    (void)DB.exec(
        "INSERT INTO chatbot_sessions (id, supermarket_id, phone, state, language, updated_at) "
        "VALUES (?, ?, ?, 'LANGUAGE_SELECT', '', datetime('now'))",
        {NewUUID(), supermarketId, phone});
    return std::string(kLanguagePrompt);
  }
  const db::Row& row = **found;
  // Positions follow the SELECT above: 0 id, 1 supermarket_id, 3 state, 4 language. Column 2, the
  // phone, is passed to reply instead.
  Chatbot chatbot(DB, ChatSession{row.text(0), row.text(1), row.text(3), row.text(4)});
  return chatbot.reply(phone, text);
}

}  // namespace store
