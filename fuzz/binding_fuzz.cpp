// Request bodies: JSON reading and the binding of the till's sale, return and void records,
// then the reply writer on what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "http/binding.h"
#include "http/reply.h"

using namespace store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  http::Body body(text);
  (void)body.optionalText("box_number_id");
  (void)body.text("payment_method", {.required = true});
  (void)body.text("resolution", {.required = true, .oneOf = {"cash_refund", "exchange"}});
  (void)body.integer("quantity", {.required = true, .min = 1});
  (void)body.optionalInteger("exchange_quantity");
  (void)body.boolean("is_defective");
  (void)body.optionalBoolean("is_active");
  (void)body.number("amount");
  (void)body.optionalNumber("price");
  (void)body.text("name", {.min = 3});
  for (const json& element : body.list("lines", {.required = true, .min = 1})) {
    http::Fields line(element);
    (void)line.text("item_id");
    (void)line.text("sku");
    (void)line.integer("quantity");
    (void)line.has("quantity");
  }
  (void)body.ok();

  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    std::string written = toJsonText(parsed);
    // What the server writes it reads back as the same value.
    json again = json::parse(written, nullptr, false);
    if (again.is_discarded() || again != parsed) __builtin_trap();
    (void)http::jsonReply(200, parsed);
  }
  return 0;
}
