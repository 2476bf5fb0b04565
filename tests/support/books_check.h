#pragma once
// What the tills were told, and the checks that a store's books still agree with it after the
// program was killed or lost its power: the files sound, every acknowledged sale, void and
// return there whole, receipt numbers without gaps or repeats, stock equal to the opening
// quantity moved by the committed changes, and one sync row per change.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/store_files.h"

namespace store::testing {

struct AcknowledgedSale {
  std::string id;
  std::string receipt;
  std::map<std::string, std::int64_t> lines;  // line id -> quantity
};

struct AcknowledgedReturn {
  std::string id;
  std::string itemId;
  std::int64_t quantity = 0;
};

// A reply given to a request sent with an Idempotency-Key: it must be kept.
struct KeyedReply {
  std::string userId;
  std::string key;
  int status = 0;
  std::string recordId;  // the sale or return the reply speaks of
};

// Filled by the tills from several threads.
class Ledger {
 public:
  void sale(AcknowledgedSale sale) {
    std::lock_guard lock(mutex_);
    sales_.push_back(std::move(sale));
  }
  void voidTried(const std::string& saleId) {
    std::lock_guard lock(mutex_);
    voidsTried_.insert(saleId);
  }
  void voided(const std::string& saleId) {
    std::lock_guard lock(mutex_);
    voided_.insert(saleId);
  }
  void returned(AcknowledgedReturn done) {
    std::lock_guard lock(mutex_);
    returns_.push_back(std::move(done));
  }
  void keyed(KeyedReply reply) {
    std::lock_guard lock(mutex_);
    keyed_.push_back(std::move(reply));
  }

  std::vector<AcknowledgedSale> sales() const {
    std::lock_guard lock(mutex_);
    return sales_;
  }
  std::set<std::string> voidsTried() const {
    std::lock_guard lock(mutex_);
    return voidsTried_;
  }
  std::set<std::string> voided() const {
    std::lock_guard lock(mutex_);
    return voided_;
  }
  std::vector<AcknowledgedReturn> returns() const {
    std::lock_guard lock(mutex_);
    return returns_;
  }
  std::vector<KeyedReply> keyedReplies() const {
    std::lock_guard lock(mutex_);
    return keyed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AcknowledgedSale> sales_;
  std::set<std::string> voidsTried_;
  std::set<std::string> voided_;
  std::vector<AcknowledgedReturn> returns_;
  std::vector<KeyedReply> keyed_;
};

struct BooksScope {
  std::vector<std::string> items;  // every item the tills sold, each with `opening` pieces
  std::int64_t opening = 0;
  // Only the tills changed the store: the sync queue holds their changes and nothing else.
  bool tillsOnly = true;
  // Other changes also moved stock (stock counts, purchase orders): stock is not checked.
  bool checkStock = true;
};

// Every disagreement found, as a sentence; none when the books are sound.
std::vector<std::string> checkBooks(const fs::path& databasePath, const Ledger& ledger,
                                    const BooksScope& scope);

}  // namespace store::testing
