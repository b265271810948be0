#pragma once

// The registry store's database: one SQLite file that holds the key trees of all five roots.
//
// Layout (user_version 1, application_id kApplicationId):
//   reg_keys(id, parent, name, fold)   one row per key; the five roots are ids 1..5 with no
//                                      parent; `name` keeps the spelling first written,
//                                      `fold` is its upper-case form, unique per parent.
//   reg_values(key, name, fold, type, data)
//                                      one row per value; `type` is the platform's type
//                                      code, `data` the raw bytes; unique per key and fold;
//                                      rowid order is the order of creation.
//
// Each operation opens its own connection, works in one transaction and closes it, so no
// state outlives a call. Writes take BEGIN IMMEDIATE; every connection waits for a busy
// store (kBusyTimeoutMs) instead of failing at once.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/backend.h"
#include "twsupport/registry.h"

namespace twsupport::platform::registry {

inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr std::int32_t kApplicationId = 0x54575247;  // "TWRG"
inline constexpr int kSchemaVersion = 1;

// The row id of a root key; nullopt for a value that is not one of the five roots.
std::optional<std::int64_t> RootRowId(std::int32_t root);
// Where the store lives: the setting, else $XDG_CONFIG_HOME (else ~/.config) +
// /Tarnwell/registry.sqlite3; "" when there is no home to put it in.
std::string StorePath();

// A prepared statement, finalized on destruction.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    // Bound texts and blobs must outlive the statement's next Step.
    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view text);
    void BindBlob(int index, const std::vector<std::uint8_t>& data);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    void Reset();
    std::int64_t ColumnInt(int column) const;
    std::string ColumnText(int column) const;
    std::vector<std::uint8_t> ColumnBlob(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

struct KeyRow {
    std::int64_t id = 0;
    std::string name;  // stored spelling
};

// Outcome of a lookup: found, not there, or the store failed.
enum class Lookup { Found, Missing, Failed };

// One connection with one transaction. Read and Update never create anything; Create
// makes the folders (0700), the file (0600, exclusively, never through a link) and the
// layout when they are missing.
class Store {
public:
    enum class Access { Read, Update, Create };

    // nullopt when the store cannot be had (missing for a read, unreadable, not ours);
    // `error` then gets the reason, or stays empty when the store simply is not there yet.
    static std::optional<Store> Open(Access access, std::string* error = nullptr);
    ~Store();
    Store(Store&& other) noexcept;
    Store& operator=(Store&&) = delete;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Ends the transaction; a store that is destroyed without it rolls back.
    bool Commit();
    // The database's own words for the last failure, with the store's path.
    std::string ErrorText() const;

    // The key below `root_id` at `names`; `path` gets the stored spelling of each name.
    Lookup FindKey(std::int64_t root_id, const std::vector<std::string>& names, KeyRow& key,
                   std::vector<std::string>* path = nullptr);
    // Like FindKey, creating every missing key along the path.
    std::optional<std::int64_t> CreateKey(std::int64_t root_id,
                                          const std::vector<std::string>& names);
    Lookup FindValue(std::int64_t key_id, const std::string& name, ValueRow& value);
    // Stores a value, replacing one of the same name whatever its type; the first
    // spelling of the name and its place in the order stay.
    bool PutValue(std::int64_t key_id, const std::string& name, RegValueType type,
                  const std::vector<std::uint8_t>& data);
    // Removes a value; Missing when there was none.
    Lookup RemoveValue(std::int64_t key_id, const std::string& name);
    // Removes a key with everything below it.
    bool RemoveKeyTree(std::int64_t key_id);
    // Subkeys in the platform's order (by upper-case name); values in order of creation.
    bool ListSubkeys(std::int64_t key_id, std::vector<KeyRow>& subkeys);
    bool ListValues(std::int64_t key_id, std::vector<ValueRow>& values);

private:
    Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    bool Exec(const char* sql);
    bool PrepareLayout(bool may_lay_out);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string exec_error_;  // the last failed statement's message
    bool in_transaction_ = false;
};

}  // namespace twsupport::platform::registry
