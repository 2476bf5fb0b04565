// The WhatsApp webhook end to end against a fake Cloud API: the subscription handshake, the
// signature check before anything is read, and the chatbot's conversations with their exact
// replies, session states and message-log rows.
#include <gtest/gtest.h>

#include <cctype>

#include "handlers/whatsapp_fixture.h"

namespace store::testing {
namespace {

// Posts deliveries to the webhook and checks what comes out: the HTTP answer, the replies received
// by the fake Cloud API, the chatbot_sessions row and the message log. A reply is expected to be
// in the fake by the time the webhook has answered, so say() can read it at once. The session row
// carries state and language from one message to the next, so a conversation's steps depend on
// their order. The same text, such as "2", means something different in each state.
const std::string kPath = "/api/v1/whatsapp/webhook/sm-test";

// Builds a keycap emoji: the digit, then U+FE0F for emoji style, then U+20E3 for the enclosing
// key.
std::string keycap(char digit) { return std::string(1, digit) + "\uFE0F\u20E3"; }

// Written in both languages because it is sent before one has been chosen.
const std::string kPrompt =
    "مرحباً! Welcome!\n\n" + keycap('1') + " العربية\n" + keycap('2') + " English";
const std::string kMenuEn = "Choose from the menu:\n\n" + keycap('1') + " Member Services\n" +
                            keycap('2') + " Item Search\n" + keycap('3') + " Directory\n" +
                            keycap('4') + " FAQ\n" + keycap('5') + " Contact Us\n\n" + keycap('0') +
                            " Back to main menu";
const std::string kMenuAr = "اختر من القائمة:\n\n" + keycap('1') + " خدمات الأعضاء\n" +
                            keycap('2') + " البحث عن منتج\n" + keycap('3') + " دليل الجمعية\n" +
                            keycap('4') + " الأسئلة الشائعة\n" + keycap('5') + " تواصل معنا\n\n" +
                            keycap('0') + " العودة للقائمة الرئيسية";
// Not the same as the last line of the menu, which says "main menu". Arabic sessions get this
// English line under search results too.
const std::string kBackEn = keycap('0') + " Back to menu";

class Webhook : public WhatsAppTest {
 protected:
  // Sends one signed text message from `phone` and returns the chatbot's reply as the fake
  // Cloud API received it.
  std::string say(const std::string& phone, const std::string& text) {
    // Earlier replies stay in the fake, so the new one is recognised by the count growing by
    // exactly one.
    std::size_t before = cloud.requests().size();
    Response response = deliverSigned(delivery({{phone, text}}));
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body_json(), json({{"status", "ok"}}));
    auto requests = cloud.requests();
    if (requests.size() != before + 1) {
      // Records the failure and returns an empty text, so that back() is not called on a list that
      // may be empty and an old reply is not taken for the new one.
      ADD_FAILURE() << "expected one reply to " << text;
      return {};
    }
    json sent = requests.back().bodyJson();
    EXPECT_EQ(sent["to"], phone);
    EXPECT_EQ(sent["type"], "text");
    return sent["text"]["body"].get<std::string>();
  }

  // Gives a null value when the phone has no session yet.
  json session(const std::string& phone) {
    json rows = server.rows(
        "SELECT state, language FROM chatbot_sessions WHERE supermarket_id = 'sm-test' AND "
        "phone = ?",
        {phone});
    return rows.empty() ? json() : rows[0];
  }

  // A null name is stored as NULL, unlike an empty one. The price is passed as text, so "2.750"
  // keeps its last zero. The item id joins barcode and active flag, as in item-6282222222222-1.
  void addItem(const std::string& barcode, const char* nameAr, const char* nameEn,
               const std::string& price, const std::string& store = "sm-test", int active = 1) {
    exec(
        "INSERT INTO supermarket_items (id, supermarket_id, item_id, selling_price, barcode, "
        "name_ar, name_en, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {NewUUID(), store, "item-" + barcode + "-" + std::to_string(active), price, barcode,
         nameAr ? db::Param(nameAr) : nullptr, nameEn ? db::Param(nameEn) : nullptr, active});
  }

  // Rows are inserted out of display order: "Opening hours" comes first here but sorts second. The
  // hidden rows have sort_order 0, so they would head the list if the active filter were missing,
  // and d4 does the same for the store filter.
  void addContent() {
    exec(
        "INSERT INTO chatbot_directory (id, supermarket_id, title, content, is_active, "
        "sort_order) VALUES ('d1', 'sm-test', 'Opening hours', '8am - 11pm', 1, 2), "
        "('d2', 'sm-test', 'Branch', 'Block 4, Street 10', 1, 1), "
        "('d3', 'sm-test', 'Closed', 'hidden', 0, 0), ('d4', 'sm-other', 'Other', 'x', 1, 0)");
    exec(
        "INSERT INTO chatbot_faqs (id, supermarket_id, question, answer, is_active, sort_order) "
        "VALUES ('f1', 'sm-test', 'How do I join?', 'Visit the office.', 1, 1), "
        "('f2', 'sm-test', 'When are dividends paid?', 'After the general assembly.', 1, 2), "
        "('f3', 'sm-test', 'Do you deliver?', 'Yes, within the area.', 1, 3), "
        "('f4', 'sm-test', 'Hidden?', 'no', 0, 0)");
  }
};

TEST_F(Webhook, HandshakeEchoesTheChallengeOnlyForTheAccountsVerifyToken) {
  addAccount("sm-no-token", kAppSecret, "");
  struct Case {
    std::string query;
    int status;
    std::string code;
  };
  // Carries the right token, so the cases that reuse it with a wrong or missing mode fail because
  // of the mode alone.
  const std::string good = "hub.verify_token=" + kVerifyToken + "&hub.challenge=1158201444";
  for (const Case& test : {
           Case{"?hub.mode=subscribe&" + good, 200, ""},
           Case{"?hub.mode=unsubscribe&" + good, 400, "INVALID_MODE"},
           Case{"?" + good, 400, "INVALID_MODE"},
           Case{"?hub.mode=subscribe&hub.verify_token=wrong&hub.challenge=1", 403, "INVALID_TOKEN"},
           Case{"?hub.mode=subscribe&hub.challenge=1", 403, "INVALID_TOKEN"},
       }) {
    Response response = server.get(kPath + test.query);
    EXPECT_EQ(response.status, test.status) << test.query;
    if (test.status == 200) {
      // The challenge must come back bare, as plain text, not wrapped in JSON.
      EXPECT_EQ(response.body, "1158201444");
      EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(response.body_json()["code"], test.code) << test.query;
    }
  }
  // Mode and token would be accepted for sm-test, so the 404 comes from the store having no
  // account.
  Response unknownStore = server.get("/api/v1/whatsapp/webhook/sm-none?hub.mode=subscribe&" + good);
  EXPECT_EQ(unknownStore.status, 404);
  EXPECT_EQ(unknownStore.body_json(),
            json({{"code", "NOT_CONFIGURED"}, {"error", "WhatsApp not configured"}}));
  // An account without a verify token accepts no subscription, not even an empty token.
  Response emptyToken = server.get(
      "/api/v1/whatsapp/webhook/sm-no-token?hub.mode=subscribe&hub.verify_token=&hub.challenge=1");
  EXPECT_EQ(emptyToken.status, 403);
}

TEST_F(Webhook, UnverifiedDeliveriesAreRefusedAndChangeNothing) {
  addAccount("sm-no-secret", "");
  const std::string body = delivery({{"96550001111", "hello"}});
  const std::string right = webhookSignature(kAppSecret, body);
  std::string upperCase = right;
  // Skips the 7 characters of "sha256=", so the prefix stays right and just the hex digits change
  // case. The cast keeps toupper away from negative char values.
  for (std::size_t i = 7; i < upperCase.size(); ++i) {
    upperCase[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperCase[i])));
  }
  struct Case {
    std::string name;
    std::string body;
    std::string signature;
    // The default lets a case name its store just when it differs.
    std::string store = "sm-test";
  };
  // Each case spoils one thing. "short" and "long" are off by two hex digits, while "not hex" has
  // the right length of 64. "other body" adds a single space to what was signed. "{{{" must give
  // 401 and not 400, which proves that the signature is checked before the JSON is parsed. The
  // last case signs with an empty key for an account whose secret is empty, and that match must
  // not count either.
  for (const Case& test : {
           Case{"no header", body, ""},
           Case{"prefix only", body, "sha256="},
           Case{"no prefix", body, right.substr(7)},
           Case{"other algorithm", body, "sha1=" + right.substr(7)},
           Case{"short", body, right.substr(0, right.size() - 2)},
           Case{"long", body, right + "00"},
           Case{"not hex", body, "sha256=" + std::string(64, 'z')},
           Case{"upper-case hex", body, upperCase},
           Case{"other key", body, webhookSignature("another-secret", body)},
           Case{"other body", body + " ", right},
           Case{"not JSON, wrong signature", "{{{", right},
           Case{"account without app secret", body, webhookSignature("", body), "sm-no-secret"},
       }) {
    Response response = deliver(test.body, test.signature, test.store);
    EXPECT_EQ(response.status, 401) << test.name;
    EXPECT_EQ(response.body_json(),
              json({{"code", "INVALID_SIGNATURE"}, {"error", "Invalid signature"}}))
        << test.name;
  }
  // A store without an account answers 404 rather than 401, even though the signature is right for
  // sm-test.
  Response unknownStore = deliver(body, right, "sm-none");
  EXPECT_EQ(unknownStore.status, 404);
  EXPECT_EQ(unknownStore.body_json()["code"], "NOT_CONFIGURED");

  // Checked once after the loop: any refused delivery that had started a session, logged a row or
  // sent a reply would show here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chatbot_sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM whatsapp_message_log"), 0);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Webhook, VerifiedPayloadsThatAreNotDeliveriesAreRefusedOrIgnored) {
  struct Case {
    std::string body;
    int status;
  };
  // A wrong type makes the whole payload invalid: "from" as a number, "text" as a plain string,
  // "entry" as a string. Absent parts are fine, so "{}" is accepted. The last case also has a
  // message with an empty sender and one with an empty text, which are skipped without an error.
  for (
      const Case& test : {
          Case{"not json", 400},
          Case{"", 400},
          Case{"[1, 2]", 400},
          Case{R"({"entry": "x"})", 400},
          Case{R"({"entry": [{"changes": [{"value": {"messages": [{"from": 5}]}}]}]})", 400},
          Case{
              R"({"entry": [{"changes": [{"value": {"messages": [{"from": "1", "text": "x"}]}}]}]})",
              400},
          Case{"{}", 200},
          // A status notice and media messages carry no text: nothing to answer.
          Case{R"({"entry": [{"changes": [{"value": {"statuses": [{"id": "wamid.1",
                "status": "delivered"}]}}]}]})",
               200},
          Case{R"({"entry": [{"changes": [{"value": {"messages": [{"from": "96550001111",
                "type": "image", "image": {"id": "1"}}, {"from": "", "text": {"body": "hi"}},
                {"from": "96550001111", "text": {"body": ""}}]}}]}]})",
               200},
      }) {
    // Each body is signed correctly, even the empty one, so a 400 can come from nothing but the
    // payload.
    Response response = deliverSigned(test.body);
    EXPECT_EQ(response.status, test.status) << test.body;
    if (test.status == 400) {
      EXPECT_EQ(response.body_json(),
                json({{"code", "INVALID_PAYLOAD"}, {"error", "Invalid payload"}}));
    } else {
      EXPECT_EQ(response.body_json(), json({{"status", "ok"}}));
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chatbot_sessions"), 0);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Webhook, EnglishConversationWalksEveryStateWithItsExactReply) {
  addContent();
  // Six items match "Milk" but the expected reply lists five, which pins the limit on results.
  // They have no Arabic name, so the English one is shown. The prices run from 0.451 to 0.456.
  for (int i = 1; i <= 6; ++i) {
    addItem("62800000000" + std::to_string(i), nullptr, ("Fresh Milk " + std::to_string(i)).c_str(),
            "0.45" + std::to_string(i));
  }
  // Matches both the "Milk" and the "inactive" search below, and must appear in neither.
  addItem("6281111111111", "حليب", "Milk inactive", "1", "sm-test", 0);
  // Has both names, and the Arabic one is shown even in this English conversation.
  addItem("6282222222222", "أرز", "Rice", "2.750");
  // Same barcode in another store at another price; the reply must quote 2.750, not 9.
  addItem("6282222222222", "أرز", "Rice", "9", "sm-other");
  const std::string phone = "96550001111";
  const std::string milkLines =
      "1. Fresh Milk 1\n   Barcode: 628000000001 | Price: 0.451 KD\n"
      "2. Fresh Milk 2\n   Barcode: 628000000002 | Price: 0.452 KD\n"
      "3. Fresh Milk 3\n   Barcode: 628000000003 | Price: 0.453 KD\n"
      "4. Fresh Milk 4\n   Barcode: 628000000004 | Price: 0.454 KD\n"
      "5. Fresh Milk 5\n   Barcode: 628000000005 | Price: 0.455 KD\n";
  // Branch comes first through its sort_order of 1, and the inactive and foreign entries are
  // absent.
  const std::string directory =
      "Directory:\n\n📍 Branch\nBlock 4, Street 10\n\n📍 Opening hours\n8am - 11pm\n\n" + kBackEn;
  const std::string questions =
      "Frequently Asked Questions:\n\n1. How do I join?\n2. When are dividends paid?\n"
      "3. Do you deliver?\n\nEnter a number to see the answer\n" +
      kBackEn;

  // The state is the one stored after the reply, and therefore the one in which the next step is
  // read.
  struct Step {
    std::string text;
    std::string reply;
    std::string state;
  };
  // Menu choices must match exactly: "١" and " 1" just repeat the menu. FAQ numbers are read more
  // loosely: "2abc" opens answer 2 and " +3" opens answer 3, while "99" is out of range, repeats
  // the questions and stays in FAQ. Member lookup takes two messages: "1" announces it, and
  // whatever comes next brings the result. After CONTACT, any text such as "thanks" leads back to
  // the menu.
  const std::vector<Step> steps = {
      {"1", kPrompt, "LANGUAGE_SELECT"},  // the first message is never read as a choice
      {"0", kPrompt, "LANGUAGE_SELECT"},
      {"3", kPrompt, "LANGUAGE_SELECT"},
      {"2", kMenuEn, "WELCOME"},
      {"١", kMenuEn, "WELCOME"},
      {" 1", kMenuEn, "WELCOME"},
      {"5", "A staff member will contact you shortly. Thank you!\n\n" + kBackEn, "CONTACT"},
      {"thanks", kMenuEn, "WELCOME"},
      {"1", "Looking up your membership...", "MEMBER_SERVICES"},
      {"anything", "No membership found for this phone number.\n\n" + kMenuEn, "WELCOME"},
      {"2", "Enter product name or barcode:", "ITEM_SEARCH"},
      {"0", kMenuEn, "WELCOME"},
      {"2", "Enter product name or barcode:", "ITEM_SEARCH"},
      {"Milk", "Search results:\n\n" + milkLines + "\n" + kBackEn, "WELCOME"},
      {"2", "Enter product name or barcode:", "ITEM_SEARCH"},
      {"6282222222222",
       "Search results:\n\n1. أرز\n   Barcode: 6282222222222 | Price: 2.750 KD\n\n" + kBackEn,
       "WELCOME"},
      {"2", "Enter product name or barcode:", "ITEM_SEARCH"},
      {"inactive", "No products found.\n\n" + kMenuEn, "WELCOME"},
      {"3", directory, "WELCOME"},
      {"4", questions, "FAQ"},
      {"2abc", "❓ When are dividends paid?\n\nAfter the general assembly.\n\n" + kBackEn,
       "WELCOME"},
      {"4", questions, "FAQ"},
      {"99", questions, "FAQ"},
      {" +3", "❓ Do you deliver?\n\nYes, within the area.\n\n" + kBackEn, "WELCOME"},
      {"4", questions, "FAQ"},
      {"0", kMenuEn, "WELCOME"},
  };
  for (const Step& step : steps) {
    // Names the step in a failure message, since one wrong state makes the steps after it fail as
    // well.
    SCOPED_TRACE(step.text);
    EXPECT_EQ(say(phone, step.text), step.reply);
    EXPECT_EQ(session(phone)["state"], step.state);
  }
  // Set by the "2" sent in LANGUAGE_SELECT; the later uses of "2" must not change it.
  EXPECT_EQ(session(phone)["language"], "en");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chatbot_sessions"), 1);
  // DISTINCT folds the log into a single row if all replies were logged alike; the count below
  // then shows one row for each step.
  json log = server.rows(
      "SELECT DISTINCT supermarket_id, phone, message_type, status, error_message FROM "
      "whatsapp_message_log");
  EXPECT_EQ(log, json::array({{{"supermarket_id", "sm-test"},
                               {"phone", phone},
                               {"message_type", "chatbot"},
                               {"status", "sent"},
                               {"error_message", ""}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM whatsapp_message_log"),
            static_cast<std::int64_t>(steps.size()));
  auto last = cloud.requests().back();
  EXPECT_EQ(last.path, "/v19.0/1098765/messages");
  EXPECT_EQ(last.header("Authorization"), "Bearer " + kAccessToken);
}

TEST_F(Webhook, ArabicConversationGreetsTheMemberAndKeepsResultLinesInEnglish) {
  // Two members match the sender, with and without the leading plus. The greeting must name box
  // 1042, whose stored phone equals the sender's number exactly.
  insertMember(1042, "96550002222");
  insertMember(7, "+96550002222");
  // Searched by its Arabic name, which is also the name shown in the result.
  addItem("6282222222222", "أرز بسمتي", "Basmati Rice", "2.750");
  const std::string phone = "96550002222";
  struct Step {
    std::string text;
    std::string reply;
    std::string state;
  };
  // The first "1" chooses Arabic and the second opens member services. Search results mix
  // languages: an Arabic heading, then English labels and the English back line. addContent is not
  // called here, so "3" and "4" find nothing, answer with a notice and the Arabic menu, and leave
  // the state at WELCOME instead of FAQ.
  for (const Step& step : std::vector<Step>{
           {"مرحبا", kPrompt, "LANGUAGE_SELECT"},
           {"1", kMenuAr, "WELCOME"},
           {"1", "جاري البحث عن بيانات عضويتك...", "MEMBER_SERVICES"},
           {"؟", "مرحباً أحمد!\nرقم الصندوق: 1042\n\nللعودة للقائمة اضغط 0", "WELCOME"},
           {"2", "أدخل اسم المنتج أو الباركود:", "ITEM_SEARCH"},
           {"بسمتي",
            "نتائج البحث:\n\n1. أرز بسمتي\n   Barcode: 6282222222222 | Price: 2.750 KD\n\n" +
                kBackEn,
            "WELCOME"},
           {"2", "أدخل اسم المنتج أو الباركود:", "ITEM_SEARCH"},
           {"zzz", "لم يتم العثور على منتجات.\n\n" + kMenuAr, "WELCOME"},
           {"3", "لا يوجد معلومات دليل متاحة.\n\n" + kMenuAr, "WELCOME"},
           {"4", "لا يوجد أسئلة شائعة متاحة.\n\n" + kMenuAr, "WELCOME"},
           {"5",
            "سيتواصل معك أحد موظفينا قريباً. شكراً لتواصلك!\n\n" + keycap('0') + " العودة للقائمة",
            "CONTACT"},
           {"0", kMenuAr, "WELCOME"},
       }) {
    SCOPED_TRACE(step.text);
    EXPECT_EQ(say(phone, step.text), step.reply);
    EXPECT_EQ(session(phone)["state"], step.state);
  }
  EXPECT_EQ(session(phone)["language"], "ar");
}

TEST_F(Webhook, SessionsWithoutALanguageOrWithAnUnknownStateRecover) {
  const std::string phone = "96550003333";
  EXPECT_EQ(say(phone, "hi"), kPrompt);
  // A session whose language was never chosen gets English texts.
  exec("UPDATE chatbot_sessions SET state = 'WELCOME' WHERE phone = ?", {phone});
  // "9" is no menu choice, so the menu is repeated, and its text reveals which language is used by
  // default.
  EXPECT_EQ(say(phone, "9"), kMenuEn);
  // A member found by an English-speaking session is greeted with the English name.
  insertMember(55, phone);
  // The session is still in WELCOME after the repeated menu, so "1" starts the lookup and the next
  // message brings the greeting.
  EXPECT_EQ(say(phone, "1"), "Looking up your membership...");
  EXPECT_EQ(say(phone, "x"), "Hello Ahmad!\nBox Number: 55\n\nPress 0 to return to menu");
  exec("UPDATE chatbot_sessions SET state = 'BOGUS' WHERE phone = ?", {phone});
  // In an unknown state "0" still leads to the menu.
  EXPECT_EQ(say(phone, "0"), kMenuEn);
  exec("UPDATE chatbot_sessions SET state = 'BOGUS' WHERE phone = ?", {phone});
  // Anything else in an unknown state starts over: "1" is not taken as a menu choice, and the
  // state is reset to LANGUAGE_SELECT.
  EXPECT_EQ(say(phone, "1"), kPrompt);
  EXPECT_EQ(session(phone)["state"], "LANGUAGE_SELECT");
  // A very long text is an ordinary search that finds nothing.
  EXPECT_EQ(say(phone, "2"), kMenuEn);
  // The previous "2" chose English; this one, now read in WELCOME, opens the search.
  EXPECT_EQ(say(phone, "2"), "Enter product name or barcode:");
  EXPECT_EQ(say(phone, std::string(10000, 'x')), "No products found.\n\n" + kMenuEn);
  // The failed search has returned the session to WELCOME, so the same text is no longer searched
  // for and just repeats the menu.
  EXPECT_EQ(say(phone, std::string(10000, 'x')), kMenuEn);
  // Resetting the state reuses the phone's row and must not add a second one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chatbot_sessions"), 1);
}

TEST_F(Webhook, MessagesOfOneDeliveryAreAnsweredInOrderAndFailedRepliesAreLogged) {
  // Refuses one recipient and accepts the rest, so a failure falls between two successes.
  cloud.answerBy([](const CloudApiRequest& request) {
    if (request.bodyJson()["to"] == "96550000002") {
      return CloudApiAnswer{400, R"({"error":{"message":"Recipient not on WhatsApp"}})"};
    }
    return CloudApiAnswer{};
  });
  // The third message gets the English menu just because the first has already moved that phone to
  // LANGUAGE_SELECT; handled out of order, "2" would bring the prompt. The refused reply in
  // between must not stop it or change the 200.
  Response response =
      deliverSigned(delivery({{"96550000001", "hi"}, {"96550000002", "hi"}, {"96550000001", "2"}}));
  ASSERT_EQ(response.status, 200);

  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].bodyJson()["text"]["body"], kPrompt);
  EXPECT_EQ(requests[1].bodyJson()["to"], "96550000002");
  EXPECT_EQ(requests[2].bodyJson()["text"]["body"], kMenuEn);
  // The test does not advance the clock between messages, so created_at may be equal; rowid then
  // keeps the order of insertion.
  json log = server.rows(
      "SELECT phone, status, error_message FROM whatsapp_message_log ORDER BY created_at, rowid");
  // The failed row keeps the HTTP status and the whole answer body, which is enough to see why the
  // reply was refused.
  EXPECT_EQ(log, json::parse(R"([
    {"phone": "96550000001", "status": "sent", "error_message": ""},
    {"phone": "96550000002", "status": "failed", "error_message":
      "WhatsApp API returned 400: {\"error\":{\"message\":\"Recipient not on WhatsApp\"}}"},
    {"phone": "96550000001", "status": "sent", "error_message": ""}])"));
  // Without this flag the loop would pass even if the failure had never been logged.
  bool logged = false;
  for (const json& line : server.logLines()) {
    if (line.value("msg", "") == "Failed to send chatbot response") {
      logged = true;
      EXPECT_EQ(line["phone"], "96550000002");
      EXPECT_EQ(line["level"], "error");
    }
    // Applies to each log line, not just the failure: neither the access token nor the app secret
    // may appear in any field.
    EXPECT_EQ(line.dump().find(kAccessToken), std::string::npos);
    EXPECT_EQ(line.dump().find(kAppSecret), std::string::npos);
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace store::testing
