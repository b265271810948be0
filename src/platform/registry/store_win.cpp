// The registry operations' store on Windows: the native registry, in the 32-bit view, the
// one that the earlier (32-bit) component and its hosts use. Texts cross as UTF-16; the
// data of string values go through the store in UTF-8, as the 8-bit calls would give them
// under a UTF-8 code page.
//
// Where the local machine's software keys cannot be written (a standard user), the key
// goes where Windows' registry virtualization puts it for a legacy program: the user's
// VirtualStore. Once that copy of a key exists it stands for the key, for reads and writes
// alike, so that a record is never read half from one place and half from the other.
#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/registry/backend.h"
#include "platform/registry/store_win.h"

namespace twsupport::platform::registry {
namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;

std::atomic<int> g_changes_left{-1};
std::atomic<bool> g_refuse_machine{false};

// A change that the test hook lets fail gives the error that a full disk would.
LONG Counted(LONG (*change)(HKEY, const wchar_t*, DWORD, const std::vector<BYTE>*), HKEY key,
             const wchar_t* name, DWORD type, const std::vector<BYTE>* data) {
    int left = g_changes_left.load();
    while (left >= 0) {
        if (left == 0) return ERROR_DISK_FULL;
        if (g_changes_left.compare_exchange_weak(left, left - 1)) break;
    }
    return change(key, name, type, data);
}

LONG SetNative(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>* data) {
    return RegSetValueExW(key, name, 0, type, data->empty() ? nullptr : data->data(),
                          static_cast<DWORD>(data->size()));
}

LONG DeleteNative(HKEY key, const wchar_t* name, DWORD, const std::vector<BYTE>*) {
    return RegDeleteValueW(key, name);
}

// Malformed UTF-8 becomes U+FFFD, as the 8-bit calls would store it.
std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    }
    return out;
}

std::string Utf8(const wchar_t* text, std::size_t size) {
    if (size == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr,
                            nullptr);
    }
    return out;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<BYTE> NativeData(RegValueType type, const std::vector<std::uint8_t>& data) {
    if (!IsText(static_cast<DWORD>(type))) return {data.begin(), data.end()};
    const std::wstring wide =
        Wide(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
    return {bytes, bytes + wide.size() * sizeof(wchar_t)};
}

std::vector<std::uint8_t> StoreData(DWORD type, const std::vector<BYTE>& data) {
    if (!IsText(type)) return {data.begin(), data.end()};
    const std::string text =
        Utf8(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    return {text.begin(), text.end()};
}

class Key {
public:
    Key() = default;
    ~Key() {
        if (handle_) RegCloseKey(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &handle_; }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

HKEY RootHandle(std::int32_t root) {
    switch (root) {
        case HKEY_CLASSES_ROOT_VALUE: return HKEY_CLASSES_ROOT;
        case HKEY_CURRENT_USER_VALUE: return HKEY_CURRENT_USER;
        case HKEY_LOCAL_MACHINE_VALUE: return HKEY_LOCAL_MACHINE;
        case HKEY_USERS_VALUE: return HKEY_USERS;
        case HKEY_PERFORMANCE_DATA_VALUE: return HKEY_PERFORMANCE_DATA;
        default: return nullptr;
    }
}

bool OnWindows64() {
    if (sizeof(void*) == 8) return true;
    BOOL wow = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow) && wow;
}

// A key path, resolved: its root, its path in UTF-16 and, for the local machine's software
// keys, the path of the user's virtual copy below HKEY_CURRENT_USER.
struct Place {
    std::int32_t root = 0;
    HKEY root_key = nullptr;
    std::wstring path;
    std::wstring virtual_path;  // empty: not virtualized
};

std::optional<Place> Resolve(std::int32_t root, const std::string& key_path) {
    Place place;
    place.root = root;
    place.root_key = RootHandle(root);
    if (!place.root_key) return std::nullopt;
    const auto names = SplitKeyPath(key_path);
    if (!names) return std::nullopt;
    std::wstring rest;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::wstring name = Wide((*names)[i]);
        place.path += (i ? L"\\" : L"") + name;
        if (i) rest += L"\\" + name;
    }
    if (root == HKEY_LOCAL_MACHINE_VALUE && !names->empty() && FoldName((*names)[0]) == "SOFTWARE") {
        // A 32-bit program's software keys lie below WOW6432Node on 64-bit Windows, and
        // virtualization keeps its copies under that name as well.
        place.virtual_path = L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE";
        if (OnWindows64()) place.virtual_path += L"\\WOW6432Node";
        place.virtual_path += rest;
    }
    return place;
}

LONG OpenReal(const Place& place, REGSAM access, bool create, Key& key) {
    const bool writes = create || (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
    if (writes && place.root == HKEY_LOCAL_MACHINE_VALUE && g_refuse_machine.load()) {
        return ERROR_ACCESS_DENIED;
    }
    if (create && place.root == HKEY_USERS_VALUE) {
        // The keys right below HKEY_USERS are the users' loaded hives. Windows refuses to
        // make another; Wine makes it but keeps it in its server's memory only, so that
        // what was written there is gone once the server ends.
        const std::wstring name = place.path.substr(0, place.path.find(L'\\'));
        Key hive;
        const LONG rc =
            RegOpenKeyExW(place.root_key, name.c_str(), 0, KEY_QUERY_VALUE | kView, hive.out());
        if (rc != ERROR_SUCCESS) return rc;
    }
    if (create) {
        return RegCreateKeyExW(place.root_key, place.path.c_str(), 0, nullptr, 0, access | kView,
                               nullptr, key.out(), nullptr);
    }
    return RegOpenKeyExW(place.root_key, place.path.c_str(), 0, access | kView, key.out());
}

// The user's virtual copy of the key, when it exists (or `create` makes it).
LONG OpenVirtual(const Place& place, REGSAM access, bool create, Key& key) {
    if (place.virtual_path.empty()) return ERROR_FILE_NOT_FOUND;
    if (create) {
        return RegCreateKeyExW(HKEY_CURRENT_USER, place.virtual_path.c_str(), 0, nullptr, 0,
                               access, nullptr, key.out(), nullptr);
    }
    return RegOpenKeyExW(HKEY_CURRENT_USER, place.virtual_path.c_str(), 0, access, key.out());
}

// The key that reads see: the virtual copy when there is one, else the key itself.
LONG OpenForReading(const Place& place, REGSAM access, Key& key) {
    if (OpenVirtual(place, access, false, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return OpenReal(place, access, false, key);
}

// The key that writes go to: where reads come from, else the key itself, created along its
// path, else (the local machine refusing) a fresh virtual copy.
LONG OpenForWriting(const Place& place, bool create, Key& key) {
    constexpr REGSAM kAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;
    if (OpenVirtual(place, kAccess, false, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
    const LONG rc = OpenReal(place, kAccess, create, key);
    if (rc != ERROR_ACCESS_DENIED || place.virtual_path.empty()) return rc;
    return OpenVirtual(place, kAccess, true, key);
}

LONG QueryValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& data) {
    // The value may grow between the two calls; a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        DWORD size = 0;
        LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        data.resize(size);
        rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                              &size);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc == ERROR_SUCCESS) data.resize(size);
        return rc;
    }
    return ERROR_MORE_DATA;
}

std::string SystemMessage(LONG error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8(text, n) : "";
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                            out.back() == '.')) {
        out.pop_back();
    }
    return out.empty() ? "error " + std::to_string(error) : out;
}

std::string Shown(std::int32_t root, const std::string& key_path) {
    return RootKeyName(root) + (key_path.empty() ? "" : "\\" + key_path);
}

// Deletes the key at `path` with everything below it.
bool DeleteTree(HKEY root_key, const std::wstring& path, REGSAM view) {
    if (path.empty()) return false;
    Key key;
    if (RegOpenKeyExW(root_key, path.c_str(), 0, DELETE | KEY_READ | KEY_SET_VALUE | view,
                      key.out()) != ERROR_SUCCESS) {
        return false;
    }
    if (RegDeleteTreeW(key.get(), nullptr) != ERROR_SUCCESS) return false;
    return RegDeleteKeyExW(root_key, path.c_str(), view, 0) == ERROR_SUCCESS;
}

}  // namespace

void FailChangesAfter(int count) { g_changes_left.store(count < 0 ? -1 : count); }

void RefuseMachineWrites(bool refuse) { g_refuse_machine.store(refuse); }

std::optional<ValueRow> LoadValue(std::int32_t root, const std::string& key_path,
                                  const std::string& value_name) {
    const auto place = Resolve(root, key_path);
    if (!place) return std::nullopt;
    Key key;
    if (OpenForReading(*place, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const std::string name = CutName(value_name);
    if (QueryValue(key.get(), Wide(name), type, data) != ERROR_SUCCESS) return std::nullopt;
    return ValueRow{name, static_cast<RegValueType>(type), StoreData(type, data)};
}

bool StoreValue(std::int32_t root, const std::string& key_path, const std::string& value_name,
                RegValueType type, const std::vector<std::uint8_t>& data) {
    const auto place = Resolve(root, key_path);
    if (!place) return false;
    Key key;
    if (OpenForWriting(*place, true, key) != ERROR_SUCCESS) return false;
    const std::vector<BYTE> native = NativeData(type, data);
    return Counted(SetNative, key.get(), Wide(CutName(value_name)).c_str(),
                   static_cast<DWORD>(type), &native) == ERROR_SUCCESS;
}

// The native registry has no transactions here (Wine's are a stub), so the record changes
// value by value: first every value that changes goes, in the order given, then the new
// values come, in the opposite order. A write torn part way thus leaves part of the old
// values or part of the new ones, never a mix; the values given first are the last to be
// there again.
bool StoreStrings(std::int32_t root, const std::string& key_path,
                  const std::vector<RegStringChange>& changes, std::string& why) {
    const auto place = Resolve(root, key_path);
    if (!place) {
        why = "the key path '" + key_path + "' is not one the registry takes";
        return false;
    }
    bool writes = false;
    for (const auto& change : changes) writes = writes || change.value.has_value();
    Key key;
    if (const LONG rc = OpenForWriting(*place, writes, key); rc != ERROR_SUCCESS) {
        if (rc == ERROR_FILE_NOT_FOUND && !writes) return true;  // nothing to remove
        why = Shown(root, key_path) + ": " + SystemMessage(rc);
        return false;
    }
    struct Step {
        std::wstring name;
        std::optional<std::vector<BYTE>> data;
        bool present = false;
        bool differs = true;
    };
    std::vector<Step> steps;
    for (const auto& change : changes) {
        Step step{Wide(CutName(change.value_name)), std::nullopt};
        if (change.value) {
            std::vector<std::uint8_t> text(change.value->begin(), change.value->end());
            text.push_back(0);
            step.data = NativeData(RegValueType::String, text);
        }
        DWORD type = REG_NONE;
        std::vector<BYTE> now;
        step.present = QueryValue(key.get(), step.name, type, now) == ERROR_SUCCESS;
        step.differs = !step.present || !step.data || type != REG_SZ || now != *step.data;
        steps.push_back(std::move(step));
    }
    const auto fail = [&](LONG rc) {
        why = Shown(root, key_path) + ": " + SystemMessage(rc);
        return false;
    };
    for (const auto& step : steps) {
        if (!step.present || !step.differs) continue;
        const LONG rc = Counted(DeleteNative, key.get(), step.name.c_str(), 0, nullptr);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (!it->data || !it->differs) continue;
        const LONG rc = Counted(SetNative, key.get(), it->name.c_str(), REG_SZ, &*it->data);
        if (rc != ERROR_SUCCESS) return fail(rc);
    }
    return true;
}

bool RemoveValue(std::int32_t root, const std::string& key_path, const std::string& value_name) {
    const auto place = Resolve(root, key_path);
    if (!place) return false;
    Key key;
    if (OpenForReading(*place, KEY_SET_VALUE, key) != ERROR_SUCCESS) return false;
    return Counted(DeleteNative, key.get(), Wide(CutName(value_name)).c_str(), 0, nullptr) ==
           ERROR_SUCCESS;
}

bool KeyExists(std::int32_t root, const std::string& key_path) {
    const auto place = Resolve(root, key_path);
    if (!place) return false;
    if (place->path.empty()) return true;  // the root itself
    Key key;
    return OpenForReading(*place, KEY_QUERY_VALUE, key) == ERROR_SUCCESS ||
           OpenReal(*place, MAXIMUM_ALLOWED, false, key) == ERROR_SUCCESS;
}

// Both the virtual copy and the key itself, so that the key does not come back from the
// other place.
bool RemoveKey(std::int32_t root, const std::string& key_path) {
    const auto place = Resolve(root, key_path);
    if (!place || place->path.empty()) return false;
    bool removed = false;
    if (!place->virtual_path.empty()) {
        removed = DeleteTree(HKEY_CURRENT_USER, place->virtual_path, 0);
    }
    if (!(root == HKEY_LOCAL_MACHINE_VALUE && g_refuse_machine.load())) {
        removed = DeleteTree(place->root_key, place->path, kView) || removed;
    }
    return removed && !KeyExists(root, key_path);
}

bool CollectSections(std::int32_t root, const std::string& key_path,
                     std::vector<ExportSection>& sections) {
    const auto place = Resolve(root, key_path);
    if (!place) return true;
    auto top = std::make_unique<Key>();
    const LONG rc = OpenForReading(*place, KEY_READ, *top);
    if (rc == ERROR_FILE_NOT_FOUND) return true;
    if (rc != ERROR_SUCCESS) return false;

    std::string shown = RootKeyName(root);
    const auto names = SplitKeyPath(key_path);
    for (const auto& name : *names) shown += "\\" + name;
    struct Pending {
        std::unique_ptr<Key> key;
        std::string path;
    };
    std::vector<Pending> pending;
    pending.push_back({std::move(top), shown});
    while (!pending.empty()) {
        Pending here = std::move(pending.back());
        pending.pop_back();
        const HKEY key = here.key->get();
        DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0;
        if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                             &values, &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        ExportSection section;
        section.path = here.path;
        std::wstring name;
        std::vector<BYTE> data;
        for (DWORD i = 0;; ++i) {
            name.assign(max_name + 1, L'\0');
            data.resize(max_data);
            DWORD name_len = max_name + 1, type = REG_NONE, size = max_data;
            LONG status = RegEnumValueW(key, i, name.data(), &name_len, nullptr, &type,
                                        data.empty() ? nullptr : data.data(), &size);
            if (status == ERROR_MORE_DATA) {
                // Changed since the count: ask again for this one.
                if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &max_name, &max_data, nullptr,
                                     nullptr) != ERROR_SUCCESS) {
                    return false;
                }
                --i;
                continue;
            }
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return false;
            data.resize(size);
            section.values.push_back(
                {Utf8(name.data(), name_len), static_cast<RegValueType>(type), StoreData(type, data)});
        }
        std::vector<std::pair<std::wstring, std::string>> children;
        for (DWORD i = 0;; ++i) {
            name.assign(max_subkey + 1, L'\0');
            DWORD name_len = max_subkey + 1;
            const LONG status =
                RegEnumKeyExW(key, i, name.data(), &name_len, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA) {
                max_subkey = max_subkey * 2 + 256;
                --i;
                continue;
            }
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return false;
            name.resize(name_len);
            children.emplace_back(name, here.path + "\\" + Utf8(name.data(), name.size()));
        }
        sections.push_back(std::move(section));
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto child = std::make_unique<Key>();
            if (RegOpenKeyExW(key, it->first.c_str(), 0, KEY_READ | kView, child->out()) !=
                ERROR_SUCCESS) {
                return false;
            }
            pending.push_back({std::move(child), std::move(it->second)});
        }
    }
    return true;
}

}  // namespace twsupport::platform::registry
