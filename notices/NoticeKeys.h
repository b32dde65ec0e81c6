// NoticeKeys: the public keys that may sign notices, read from their written form
// "id=BASE64;id=BASE64" (a key id, then the base64 of a raw 32-byte Ed25519 public
// key). Several keys let a new key be announced before the old one is retired.
// Every fault of the list is reported, never passed over: a list that reads wrong
// would let through notices it was meant to stop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;

struct TNoticeKey {
  std::string Id;
  std::shared_ptr<evp_pkey_st> Key;  // an Ed25519 public key
};

// Letters, digits, '_', '-' and '.', 1 to 32 of them: a key id travels in every signed notice.
bool IsNoticeKeyId(std::string_view anId);

// The keys of aList; an empty list (or white space alone) gives no keys. On a fault:
// nullopt, and anError says which entry is wrong and why.
std::optional<std::vector<TNoticeKey>> ParseNoticeKeys(std::string_view aList, std::string& anError);
