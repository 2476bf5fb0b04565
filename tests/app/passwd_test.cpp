// `store-server passwd <username>`: the way back in when the set-up password is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/passwd.h"
#include "support/program.h"

namespace store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Returns the rest of the line after the first `label`, or an empty string when the label is
// missing. On a last line with no newline `end` is npos, the length comes out huge, and substr
// cuts it at the end of the text.
std::string printedAfter(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return "";
  auto end = text.find('\n', at);
  return text.substr(at + label.size(), end - at - label.size());
}

// 0 means no reply came at all, so a failed connection can match neither 200 nor 401.
int signIn(int port, const std::string& username, const std::string& password) {
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Post("/api/v1/auth/login",
                           json{{"username", username}, {"password", password}}.dump(),
                           "application/json");
  return reply ? reply->status : 0;
}

TEST(Passwd, SetsAPasswordFromStandardInputThatSignsIn) {
  Sandbox sandbox;
  Process init(sandbox, {"init"}, {});
  ASSERT_EQ(init.wait(), 0) << init.err();
  const std::string username = printedAfter(init.out(), "username: ");
  // Kept so that the end of the test can show it no longer signs in.
  const std::string first = printedAfter(init.out(), "password: ");
  ASSERT_FALSE(first.empty()) << init.out();

  const std::string chosen = "Kuwait-2026 ziyt";
  // Each refusal changes nothing and shows no password.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string says;
  } refusals[] = {
      {{"passwd"}, chosen + "\n", "usage"},
      {{"passwd", username, "extra"}, chosen + "\n", "usage"},
      {{"passwd", username}, "", "empty"},
      {{"passwd", username}, "\n", "empty"},
      {{"passwd", username}, "abc\n", "fewer than 6"},
      {{"passwd", username}, std::string(73, 'x') + "\n", "72 bytes"},
      {{"passwd", "nobody"}, chosen + "\n", "nobody"},
  };
  for (const auto& refusal : refusals) {
    // The last argument is the program's standard input. Every run uses the same sandbox.
    Process run(sandbox, refusal.args, {}, refusal.input);
    EXPECT_NE(run.wait(), 0) << refusal.input;
    EXPECT_THAT(run.err(), HasSubstr(refusal.says)) << refusal.input;
    EXPECT_THAT(run.out() + run.err(), Not(HasSubstr(chosen)));
  }

  // One line from a pipe; a password of exactly 72 bytes is taken whole.
  const std::string longest(72, 'k');
  // The carriage return must be dropped with the newline: counted in, it would make 73 bytes,
  // which the table above expects to be refused.
  Process set(sandbox, {"passwd", username}, {}, longest + "\r\nignored\n");
  ASSERT_EQ(set.wait(), 0) << set.err();
  // Replaces the 72-byte password, so both it and the set-up one must get 401 below.
  Process again(sandbox, {"passwd", username}, {}, chosen + "\n");
  ASSERT_EQ(again.wait(), 0) << again.err();
  EXPECT_THAT(again.out(), HasSubstr(username));
  EXPECT_THAT(again.out() + again.err(), Not(HasSubstr(chosen)));

  int port = freePort();
  Process server(sandbox, {}, {{"SERVER_PORT", std::to_string(port)}});
  ASSERT_TRUE(server.serving(port)) << server.err();
  EXPECT_EQ(signIn(port, username, chosen), 200);
  EXPECT_EQ(signIn(port, username, first), 401);
  EXPECT_EQ(signIn(port, username, longest), 401);
  // Stopped after the three sign-ins, so the log read next covers them.
  server.kill();
  EXPECT_THAT(server.err(), Not(HasSubstr(chosen)));
}

TEST(Passwd, OnATerminalThePasswordIsAskedTwice) {
  // `true` is the terminal case, where a second line must repeat the first; the other pair differs
  // in the case of one letter.
  std::istringstream same("new-secret\nnew-secret\n");
  auto typed = readNewPassword(same, true);
  ASSERT_TRUE(typed.ok()) << typed.error().message;
  EXPECT_EQ(*typed, "new-secret");
  std::istringstream differ("new-secret\nnew-secreT\n");
  EXPECT_FALSE(readNewPassword(differ, true).ok());
}

}  // namespace
}  // namespace store::testing
