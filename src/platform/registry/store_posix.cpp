// The registry operations' store on POSIX: the SQLite file of db.h.
#include <algorithm>
#include <utility>

#include "platform/registry/backend.h"
#include "platform/registry/db.h"

namespace twsupport::platform::registry {
namespace {

// A key path checked and split, ready for the store's lookups. Each operation below resolves its
// path into one before it opens the store, so a refused path never touches the file. Empty names
// stand for the root itself.
struct Target {
    std::int64_t root_id = 0;
    std::vector<std::string> names;
};

// The root and the key names, or nullopt for an unknown root or a path the platform refuses.
std::optional<Target> Resolve(std::int32_t Root, const std::string& KeyPath) {
    const auto root_id = RootRowId(Root);
    if (!root_id) return std::nullopt;
    auto names = SplitKeyPath(KeyPath);
    if (!names) return std::nullopt;
    return Target{*root_id, std::move(*names)};
}

}  // namespace

// One value; nullopt when the key or the value is missing or the store cannot be read.
std::optional<ValueRow> LoadValue(std::int32_t Root, const std::string& KeyPath,
                                  const std::string& ValueName) {
    // Every step ends in nullopt on failure, so a caller cannot tell a missing value from a store
    // that could not be read.
    const auto target = Resolve(Root, KeyPath);
    if (!target) return std::nullopt;
    auto store = Store::Open(Store::Access::Read);
    if (!store) return std::nullopt;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return std::nullopt;
    ValueRow value;
    if (store->FindValue(key.id, CutName(ValueName), value) != Lookup::Found) {
        return std::nullopt;
    }
    return value;
}

// Makes the key along its path if needed, then puts the value. The && chain reaches Commit only
// when both steps worked.
bool StoreValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName,
                RegValueType type, const std::vector<std::uint8_t>& data) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    auto store = Store::Open(Store::Access::Create);
    if (!store) return false;
    const auto key = store->CreateKey(target->root_id, target->names);
    return key && store->PutValue(*key, CutName(ValueName), type, data) &&
           store->Commit();
}

// The changes in order, in one transaction; `why` gets the store's words on failure.
bool StoreStrings(std::int32_t Root, const std::string& KeyPath,
                  const std::vector<RegStringChange>& changes, std::string& why) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) {
        why = "the key path '" + KeyPath + "' is not one the registry takes";
        return false;
    }
    // One change that sets a value is enough to ask for Create. A list of removals alone opens
    // with Update, so that it need not make a store just to delete from it.
    const bool writes = std::any_of(changes.begin(), changes.end(),
                                    [](const RegStringChange& c) { return c.value.has_value(); });
    auto store = Store::Open(writes ? Store::Access::Create : Store::Access::Update, &why);
    // Success here rests on `why` still being empty, so the caller has to pass it in empty: text
    // left over from earlier would turn "nothing to remove" into a failure.
    if (!store) return !writes && why.empty();  // no store: nothing to remove
    for (const auto& change : changes) {
        const std::string name = CutName(change.value_name);
        if (change.value) {
            std::vector<std::uint8_t> data(change.value->begin(), change.value->end());
            // The stored data include the terminating zero: "ab" becomes the three bytes 61 62 00,
            // and an empty string becomes a single 00.
            data.push_back(0);
            // The key is asked for at each change, not once before the loop, so that a list
            // without values to set never creates it.
            const auto key = store->CreateKey(target->root_id, target->names);
            if (!key || !store->PutValue(*key, name, RegValueType::String, data)) {
                why = store->ErrorText();
                return false;
            }
            continue;
        }
        KeyRow key;
        const Lookup found = store->FindKey(target->root_id, target->names, key);
        // Goes on instead of returning, because a later change in the list may still create the
        // key and set a value.
        if (found == Lookup::Missing) continue;
        // Only Failed stops the list; a value that is already missing counts as removed.
        if (found == Lookup::Failed || store->RemoveValue(key.id, name) == Lookup::Failed) {
            why = store->ErrorText();
            return false;
        }
    }
    // The one commit comes after the whole list, and each failure above returns before it.
    if (!store->Commit()) {
        why = store->ErrorText();
        return false;
    }
    return true;
}

// Stricter than a removal through StoreStrings: a missing key or value gives false here, and
// Commit runs only after a value was found and removed.
bool RemoveValue(std::int32_t Root, const std::string& KeyPath, const std::string& ValueName) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    auto store = Store::Open(Store::Access::Update);
    if (!store) return false;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return false;
    return store->RemoveValue(key.id, CutName(ValueName)) == Lookup::Found &&
           store->Commit();
}

bool KeyExists(std::int32_t Root, const std::string& KeyPath) {
    const auto target = Resolve(Root, KeyPath);
    if (!target) return false;
    // Answered without opening the store, so a root exists even when there is no store file.
    if (target->names.empty()) return true;  // the root itself
    auto store = Store::Open(Store::Access::Read);
    if (!store) return false;
    KeyRow key;
    return store->FindKey(target->root_id, target->names, key) == Lookup::Found;
}

// Removes the key with its whole tree and then commits; a key that is not found gives false, as
// does a failed lookup.
bool RemoveKey(std::int32_t Root, const std::string& KeyPath) {
    const auto target = Resolve(Root, KeyPath);
    if (!target || target->names.empty()) return false;  // a root cannot be deleted
    auto store = Store::Open(Store::Access::Update);
    if (!store) return false;
    KeyRow key;
    if (store->FindKey(target->root_id, target->names, key) != Lookup::Found) return false;
    return store->RemoveKeyTree(key.id) && store->Commit();
}

// The key and everything below it, depth first, subkeys in the platform's order. False
// when the store failed part way; a key that is not there gives no sections.
bool CollectSections(std::int32_t Root, const std::string& KeyPath,
                     std::vector<ExportSection>& sections) {
    const auto target = Resolve(Root, KeyPath);
    // A path that does not resolve, like a store that does not open below, counts as nothing to
    // export: true, with no sections added.
    if (!target) return true;
    auto store = Store::Open(Store::Access::Read);
    if (!store) return true;
    KeyRow key;
    std::vector<std::string> spelled;
    // Also fills `spelled` with the names that the section paths are built from, in place of the
    // caller's own spelling.
    const Lookup found = store->FindKey(target->root_id, target->names, key, &spelled);
    if (found == Lookup::Missing) return true;
    if (found == Lookup::Failed) return false;

    std::string path = RootKeyName(Root);
    for (const auto& name : spelled) path += "\\" + name;
    // A stack of keys still to visit, each with its full path, takes the place of recursion.
    std::vector<std::pair<std::int64_t, std::string>> pending{{key.id, path}};
    std::vector<KeyRow> subkeys;
    while (!pending.empty()) {
        // The entry is moved out before pop_back destroys it; the pushes further down may also
        // reallocate the vector.
        auto [id, key_path] = std::move(pending.back());
        pending.pop_back();
        ExportSection section;
        section.path = key_path;
        // A failure here leaves the sections gathered so far in the caller's vector, so they are
        // only usable when the result is true.
        if (!store->ListValues(id, section.values) || !store->ListSubkeys(id, subkeys)) {
            return false;
        }
        sections.push_back(std::move(section));
        // Pushed in reverse, so that the first subkey is on top and is taken next. With subkeys A
        // and B, and A1 below A, the sections come out as the key, A, A1, B.
        for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it) {
            pending.emplace_back(it->id, key_path + "\\" + it->name);
        }
    }
    return true;
}

}  // namespace twsupport::platform::registry
