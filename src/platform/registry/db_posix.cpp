/*
 * Keeps a tree of keys and values in one SQLite file. Store::Open checks or creates the file,
 * starts the transaction and has PrepareLayout accept or build the tables before a Store is handed
 * out. Callers then walk from a root's row id to a key id with FindKey or CreateKey, and pass that
 * id to the value, list and removal methods. Failures come back as results, and changes last only
 * if the caller then reaches Commit.
 */
#include "platform/registry/db.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/files/files.h"
#include "platform/registry/store_file.h"
#include "twsupport/settings.h"

namespace twsupport::platform::registry {
namespace {

constexpr const char* kStoreFile = "/Tarnwell/registry.sqlite3";

// The root ids must agree with RootRowId. Roots have a NULL parent, which "parent = ?1" never
// matches, so they are reached by id and not by name. The user_version here must be changed
// together with kSchemaVersion.
constexpr const char* kLayout =
    "CREATE TABLE reg_keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE reg_values("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT INTO reg_keys(id, parent, name, fold) VALUES"
    " (1, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),"
    " (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (4, NULL, 'HKEY_USERS', 'HKEY_USERS'),"
    " (5, NULL, 'HKEY_PERFORMANCE_DATA', 'HKEY_PERFORMANCE_DATA');"
    "PRAGMA application_id = 1415008839;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1415008839);

// Why the store's file cannot be used, from InspectStoreFile's errno.
std::string StoreFileError(int error) {
    // A zero errno means that no system call failed and the file was turned down for its kind.
    return error != 0 ? std::error_code(error, std::generic_category()).message() : "not a regular file";
}

}  // namespace

std::optional<std::int64_t> RootRowId(std::int32_t root) {
    // Widened to 64 bits before subtracting, because the difference of two 32-bit values can
    // overflow. The root two above HKEY_CLASSES_ROOT has offset 2 and so row id 3,
    // HKEY_LOCAL_MACHINE.
    const std::int64_t offset = static_cast<std::int64_t>(root) - HKEY_CLASSES_ROOT_VALUE;
    if (offset < 0 || offset > 4) return std::nullopt;
    return offset + 1;
}

std::string StorePath() {
    const Settings settings = CurrentSettings();
    if (!settings.registry.empty()) return settings.registry;
    // An empty or relative XDG_CONFIG_HOME is passed over, so the store's place does not depend on
    // the current folder.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
        return std::string(x) + kStoreFile;
    }
    const std::string home = HomeFolder();
    if (home.empty()) return "";
    return home + "/.config" + kStoreFile;
}

// --- Statement ---

Statement::Statement(sqlite3* db, const char* sql) {
    // After a failed prepare stmt_ stays null: ok() is false and Step answers SQLITE_MISUSE, so a
    // caller that skips ok() still sees a failure.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::Bind(int index, std::string_view text) {
    // Static binding: the caller keeps the text alive until the next Step.
    static const char kEmpty[] = "";
    // An empty view may carry a null pointer, which SQLite would bind as NULL. That would break
    // the NOT NULL columns and never match "fold = ?2", so a value with an empty name could not be
    // stored or found.
    sqlite3_bind_text64(stmt_, index, text.empty() ? kEmpty : text.data(), text.size(), nullptr,
                        SQLITE_UTF8);
}

void Statement::BindBlob(int index, const std::vector<std::uint8_t>& data) {
    // An empty vector may also have a null data(); a zero-length blob keeps the column from
    // becoming NULL.
    if (data.empty()) {
        sqlite3_bind_zeroblob(stmt_, index, 0);
    } else {
        sqlite3_bind_blob64(stmt_, index, data.data(), data.size(), nullptr);
    }
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void Statement::Reset() {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Clearing
    // them also drops pointers to the previous round's texts, which may be gone by now.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::ColumnText(int column) const {
    // The text is fetched before its size, since fetching may convert the column and change the
    // byte count. Building the string from the size keeps zero bytes inside the text.
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    if (!text || size <= 0) return "";
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::ColumnBlob(int column) const {
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob, so stored empty data comes back as an
    // empty vector.
    if (!blob || size <= 0) return {};
    return std::vector<std::uint8_t>(blob, blob + size);
}

// --- Store ---

std::optional<Store> Store::Open(Access access, std::string* error) {
    const auto fail = [error](std::string why) -> std::optional<Store> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (error) error->clear();
    const std::string path = StorePath();
    if (path.empty()) return fail("there is no home folder to keep the registry store in");
    if (access == Access::Create) {
        // EnsureStoreFile has to come before sqlite3_open_v2, whose flags leave out
        // SQLITE_OPEN_CREATE: SQLite itself never makes the file.
        if (!EnsureStoreFile(path)) return fail(path + ": " + StoreFileError(errno));
    } else if (const int found = InspectStoreFile(path); found != 1) {
        // Only a write that stores something creates the store.
        return found == 0 ? std::nullopt : fail(path + ": " + StoreFileError(errno));
    }
    const bool writes = access != Access::Read;

    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    // SQLite may open a write-protected file read-only despite the READWRITE flag, hence the
    // separate check for writers below.
    if (const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
        // A failed open can still leave a handle that holds the message and must be closed, so the
        // text is copied first.
        std::string why = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(std::move(why));
    }
    // From here the Store owns the connection, and each early return closes it through the
    // destructor.
    Store store(db, path);
    // Set before BEGIN IMMEDIATE, which already needs the write lock and would otherwise fail at
    // once when another writer holds it.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (writes && sqlite3_db_readonly(db, "main") != 0) return fail(path + ": read-only");
    if (!store.Exec(writes ? "BEGIN IMMEDIATE" : "BEGIN")) return fail(store.ErrorText());
    store.in_transaction_ = true;
    if (!store.PrepareLayout(access == Access::Create)) {
        // Only Exec fills exec_error_, so a text here means that running kLayout failed.
        if (!store.exec_error_.empty()) return fail(store.ErrorText());
        return fail(path + ": not a registry store");
    }
    return store;
}

Store::Store(Store&& other) noexcept
    : db_(other.db_),
      path_(std::move(other.path_)),
      exec_error_(std::move(other.exec_error_)),
      in_transaction_(other.in_transaction_) {
    // The moved-from Store must let go of the connection, or its destructor would roll back and
    // close what the new one now uses. Open's return depends on this.
    other.db_ = nullptr;
    other.in_transaction_ = false;
}

std::string Store::ErrorText() const {
    // Exec keeps its own copy of the message. Failures of prepared statements are not kept, so ask
    // for their text before the connection is used again.
    if (!exec_error_.empty()) return path_ + ": " + exec_error_;
    return path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "not open");
}

Store::~Store() {
    if (!db_) return;
    if (in_transaction_) Exec("ROLLBACK");
    sqlite3_close_v2(db_);
}

bool Store::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    exec_error_ = sqlite3_errmsg(db_);
    return false;
}

// Accepts our own layout; a write lays it out in a file that holds nothing yet.
bool Store::PrepareLayout(bool may_lay_out) {
    std::int64_t app_id = -1;
    std::int64_t schema = -1;
    std::int64_t objects = -1;
    {
        Statement app(db_, "PRAGMA application_id");
        Statement version(db_, "PRAGMA user_version");
        if (app.Step() != SQLITE_ROW || version.Step() != SQLITE_ROW) return false;
        app_id = app.ColumnInt(0);
        schema = version.ColumnInt(0);
    }
    // A second creator waits at BEGIN IMMEDIATE until the first has committed its layout, then
    // finds both numbers set and leaves here.
    if (app_id == kApplicationId && schema == kSchemaVersion) return true;
    // A new, empty database reports 0 for both numbers, but so can another program's, which is why
    // its objects are counted next.
    if (!may_lay_out || app_id != 0 || schema != 0) return false;
    {
        Statement count(db_, "SELECT count(*) FROM sqlite_schema");
        if (count.Step() != SQLITE_ROW) return false;
        objects = count.ColumnInt(0);
    }
    // Only a file that holds nothing yet is laid out; anyone else's database stays as it is.
    return objects == 0 && Exec(kLayout);
}

bool Store::Commit() {
    if (!in_transaction_) return false;
    // After a failed COMMIT the flag stays set, so the destructor still rolls back.
    if (!Exec("COMMIT")) return false;
    in_transaction_ = false;
    return true;
}

Lookup Store::FindKey(std::int64_t root_id, const std::vector<std::string>& names, KeyRow& key,
                      std::vector<std::string>* path) {
    // With no names the root itself is Found, with an empty spelling. On Missing, key and path
    // hold the deepest key that did match.
    key.id = root_id;
    key.name.clear();
    if (path) path->clear();
    Statement find(db_, "SELECT id, name FROM reg_keys WHERE parent = ?1 AND fold = ?2");
    if (!find.ok()) return Lookup::Failed;
    for (const auto& name : names) {
        const std::string fold = FoldName(name);
        find.Reset();
        find.Bind(1, key.id);
        find.Bind(2, fold);
        const int rc = find.Step();
        if (rc == SQLITE_DONE) return Lookup::Missing;
        if (rc != SQLITE_ROW) return Lookup::Failed;
        key.id = find.ColumnInt(0);
        key.name = find.ColumnText(1);
        if (path) path->push_back(key.name);
    }
    return Lookup::Found;
}

// Under root 2 of a fresh store, {"Software", "Fonts"} misses twice: it inserts id 6 with parent
// 2, then id 7 with parent 6. If a later name fails, the keys already inserted stay in the
// transaction, so the caller must not commit after nullopt.
std::optional<std::int64_t> Store::CreateKey(std::int64_t root_id,
                                             const std::vector<std::string>& names) {
    std::int64_t id = root_id;
    Statement find(db_, "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2");
    Statement insert(db_, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    if (!find.ok() || !insert.ok()) return std::nullopt;
    for (const auto& name : names) {
        const std::string fold = FoldName(name);
        find.Reset();
        find.Bind(1, id);
        find.Bind(2, fold);
        const int rc = find.Step();
        if (rc == SQLITE_ROW) {
            id = find.ColumnInt(0);
            continue;
        }
        if (rc != SQLITE_DONE) return std::nullopt;
        insert.Reset();
        insert.Bind(1, id);
        insert.Bind(2, name);
        insert.Bind(3, fold);
        if (insert.Step() != SQLITE_DONE) return std::nullopt;
        // The last row id belongs to this connection, so inserts by other processes cannot disturb
        // it.
        id = sqlite3_last_insert_rowid(db_);
    }
    return id;
}

Lookup Store::FindValue(std::int64_t key_id, const std::string& name, ValueRow& value) {
    Statement find(db_, "SELECT name, type, data FROM reg_values WHERE key = ?1 AND fold = ?2");
    if (!find.ok()) return Lookup::Failed;
    const std::string fold = FoldName(name);
    find.Bind(1, key_id);
    find.Bind(2, fold);
    const int rc = find.Step();
    if (rc == SQLITE_DONE) return Lookup::Missing;
    if (rc != SQLITE_ROW) return Lookup::Failed;
    value.name = find.ColumnText(0);
    value.type = static_cast<RegValueType>(static_cast<std::uint32_t>(find.ColumnInt(1)));
    value.data = find.ColumnBlob(2);
    return Lookup::Found;
}

bool Store::PutValue(std::int64_t key_id, const std::string& name, RegValueType type,
                     const std::vector<std::uint8_t>& data) {
    // On a clash the existing row is updated in place, so its rowid, and with it its position in
    // ListValues, survives. No foreign key ties key_id to reg_keys; it must come from FindKey or
    // CreateKey.
    Statement put(db_,
                  "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                  " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
                  " data = excluded.data");
    if (!put.ok()) return false;
    const std::string fold = FoldName(name);
    put.Bind(1, key_id);
    put.Bind(2, name);
    put.Bind(3, fold);
    // Going through uint32 keeps codes with the top bit set positive: 0xFFFFFFFF is stored as
    // 4294967295, not -1.
    put.Bind(4, static_cast<std::int64_t>(static_cast<std::uint32_t>(type)));
    put.BindBlob(5, data);
    return put.Step() == SQLITE_DONE;
}

Lookup Store::RemoveValue(std::int64_t key_id, const std::string& name) {
    Statement remove(db_, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2");
    if (!remove.ok()) return Lookup::Failed;
    const std::string fold = FoldName(name);
    remove.Bind(1, key_id);
    remove.Bind(2, fold);
    if (remove.Step() != SQLITE_DONE) return Lookup::Failed;
    // The count belongs to the DELETE just stepped; the unique key and fold limit it to 0 or 1.
    return sqlite3_changes(db_) > 0 ? Lookup::Found : Lookup::Missing;
}

// The recursive query starts with key_id itself and adds the children of each key found, so a
// root's id would take the root's own row too.
bool Store::RemoveKeyTree(std::int64_t key_id) {
    static constexpr const char* kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        " SELECT k.id FROM reg_keys k JOIN tree ON k.parent = tree.id) ";
    const std::string values = std::string(kTree) +
                               "DELETE FROM reg_values WHERE key IN (SELECT id FROM tree)";
    const std::string keys = std::string(kTree) +
                             "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)";
    Statement remove_values(db_, values.c_str());
    Statement remove_keys(db_, keys.c_str());
    if (!remove_values.ok() || !remove_keys.ok()) return false;
    remove_values.Bind(1, key_id);
    remove_keys.Bind(1, key_id);
    // Values go first: both statements find the tree through reg_keys, and once those rows were
    // gone the values of the subkeys could not be found. After false the caller must not commit.
    return remove_values.Step() == SQLITE_DONE && remove_keys.Step() == SQLITE_DONE;
}

bool Store::ListSubkeys(std::int64_t key_id, std::vector<KeyRow>& subkeys) {
    subkeys.clear();
    Statement list(db_, "SELECT id, name FROM reg_keys WHERE parent = ?1 ORDER BY fold");
    if (!list.ok()) return false;
    list.Bind(1, key_id);
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) subkeys.push_back({list.ColumnInt(0), list.ColumnText(1)});
    // Any other end means the list broke off, and subkeys then holds just the rows read so far.
    return rc == SQLITE_DONE;
}

bool Store::ListValues(std::int64_t key_id, std::vector<ValueRow>& values) {
    values.clear();
    Statement list(db_, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY rowid");
    if (!list.ok()) return false;
    list.Bind(1, key_id);
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
        values.push_back({list.ColumnText(0),
                          static_cast<RegValueType>(static_cast<std::uint32_t>(list.ColumnInt(1))),
                          list.ColumnBlob(2)});
    }
    return rc == SQLITE_DONE;
}

}  // namespace twsupport::platform::registry
