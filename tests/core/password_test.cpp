/*
 * Checks bcrypt hashing from both sides: hashes made by HashPassword must pass CheckPassword, and
 * so must known vectors made elsewhere. HashPassword reports a refusal through its Result, while
 * CheckPassword answers only true or false, with the same false for a wrong password and an
 * unreadable hash.
 */
#include "core/password.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

TEST(Password, HashesAndChecks) {
  const Result<std::string> hash = HashPassword("correct horse");
  ASSERT_TRUE(hash.ok()) << hash.error().message;
  // 7 characters of version and cost, 22 of salt and 31 of digest make 60.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(CheckPassword("correct horse", *hash));
  EXPECT_FALSE(CheckPassword("correct horsE", *hash));
  EXPECT_FALSE(CheckPassword("", *hash));

  // A fresh salt each time.
  const Result<std::string> again = HashPassword("correct horse");
  ASSERT_TRUE(again.ok());
  // Two hashes of one password differ, so hashes cannot be compared as text; a password has to go
  // through CheckPassword, which finds the salt in the hash.
  EXPECT_NE(*again, *hash);
}

TEST(Password, ChecksHashesMadeElsewhere) {
  // Reference vectors of the crypt_blowfish suite, cost 5, in each version that is read.
  EXPECT_TRUE(CheckPassword("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  // Salt and digest are the same as above; only the version letter changes, and it must not change
  // the outcome.
  EXPECT_TRUE(CheckPassword("U*U", "$2b$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  EXPECT_TRUE(CheckPassword("U*U", "$2y$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  EXPECT_FALSE(
      CheckPassword("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(Password, SeventyTwoBytesAtMost) {
  // The limit counts bytes, not characters, and is inclusive: 72 pass and the 73rd is refused.
  const std::string longest(kMaxPasswordBytes, 'x');
  const Result<std::string> hash = HashPassword(longest);
  ASSERT_TRUE(hash.ok());
  EXPECT_TRUE(CheckPassword(longest, *hash));

  const Result<std::string> refused = HashPassword(longest + "y");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "password exceeds 72 bytes");

  // bcrypt itself would ignore the 73rd byte and accept this.
  EXPECT_FALSE(CheckPassword(longest + "y", *hash));
}

TEST(Password, MalformedHashIsFalse) {
  const std::string valid = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
  // One character too few and one too many, an unknown version, costs that are not accepted or not
  // a number, and characters outside bcrypt's alphabet. Cost 20 is within bcrypt's own range but
  // would take 1024 times the work of cost 10. The byte \xff is negative where char is signed,
  // which matters if it is used as a table index.
  const std::string cases[] = {
      "",
      "plain text",
      valid.substr(0, 59),
      valid + "x",
      "$2x$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$99$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$03$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$20$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$1a$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$10$N9qo8uLOickgx2ZMRZoMy!IjZAgcfl7p92ldGxad68LJZdL17lhWy",
      "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhW\xff",
      std::string(60, '$'),
  };
  for (const std::string& hash : cases) {
    EXPECT_FALSE(CheckPassword("password", hash)) << hash;
  }
}

}  // namespace
}  // namespace store
