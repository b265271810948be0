#pragma once

// The outbox: support files kept for a later transmission, each a private copy (0600) and
// a record of named values beside it, in the user's private outbox folder (0700). Ids are
// made here and checked on every call, so an id from outside never names another file.
// Bounded by the settings outbox_max_count and outbox_max_bytes: the oldest go first.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace twsupport::platform::outbox {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Item {
    std::string id;    // the time it was kept ("yyyymmdd_hhnnss") and a random part
    std::string file;  // the kept copy
    std::int64_t size = 0;
    std::int64_t queued = 0;     // seconds since the epoch
    std::int64_t queued_ns = 0;  // the same in nanoseconds, which orders items of one second
    Fields fields;

    // The value of `key`; "" when absent.
    std::string Value(const std::string& key) const;
};

// Every item, oldest first; false when there is no outbox folder to be had.
bool List(std::vector<Item>& items);
// The item of `id`; false when there is none (or `id` is not an outbox id).
bool Find(const std::string& id, Item& item);
// Keeps a copy of `source` with `fields`; then drops the oldest other items while the
// bounds are passed, adding them to `dropped`. "" and `error` when it cannot be kept (a
// file larger than outbox_max_bytes is not kept).
std::string Add(const std::string& source, const Fields& fields, std::vector<Item>& dropped,
                std::string& error);
// Replaces the record of an item.
bool Update(const std::string& id, const Fields& fields);
// Removes an item; false when there was none.
bool Drop(const std::string& id);

// Claims the remote name `name` for an upload of this user on this machine: false when an
// upload of the last two days claimed it already. Claims are exclusive files in the
// private state folder, so two processes never both get one name; where none can be
// made, every name is free (the server's own check stays).
bool ClaimUploadName(const std::string& name);
// Gives a claimed name back, when its upload left nothing on the server.
void ReleaseUploadName(const std::string& name);

// The record's text and back: "key=value" lines, "\\", "\n" and "\r" escaped in values.
std::string FormatFields(const Fields& fields);
Fields ParseFields(const std::string& text);

}  // namespace twsupport::platform::outbox
