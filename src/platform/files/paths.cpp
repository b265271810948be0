// The pieces of a path, the character classes and the small numeric helpers: text only,
// nothing here touches the disk.
#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "text/text_functions.h"

namespace twsupport::platform {
namespace {

// Both separators count here on every system, unlike in the functions below that take a
// PathSyntax.
std::size_t LastSeparator(const std::string& Path) { return Path.find_last_of("/\\"); }

// Only ASCII is classified, so the bytes of "ü" are in none of the classes 1 to 5. Any other class
// number accepts every byte.
bool InClass(unsigned char c, std::int32_t CharClass) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    switch (CharClass) {
        case 1: return digit;
        case 2: return digit || letter;
        case 3: return letter;
        case 4: return digit || letter || c == ' ';
        case 5: return digit || c == ' ';
        default: return true;
    }
}

// Length of the character that starts at `i`: a whole UTF-8 sequence counts as one
// character, so a name like "Müller" loses one character, not two bytes. A stray byte
// counts alone.
std::size_t CharLength(const std::string& Text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(Text[i]);
    std::size_t len = 1;
    // 0xC0, 0xC1 and the values above 0xF4 can't start valid UTF-8, so they stay at length 1.
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    // A sequence cut off by the end of the text counts as a single byte, which also keeps the loop
    // below within the text.
    if (i + len > Text.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        // Following bytes have the form 10xxxxxx; at the first that does not, the lead byte counts
        // alone.
        if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

}  // namespace

// Testing byte by byte is enough, as no part of a longer character fits the classes 1 to 5. Empty
// text passes.
bool CheckChars(const std::string& Text, std::int32_t CharClass) {
    for (char c : Text) {
        if (!InClass(static_cast<unsigned char>(c), CharClass)) return false;
    }
    return true;
}

std::string FilterChars(const std::string& Text, std::int32_t CharClass,
                        const std::string& Replacement) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t len = CharLength(Text, i);
        bool keep = true;
        for (std::size_t k = 0; k < len; ++k) {
            // A character stays only when all its bytes are in the class, and is otherwise
            // replaced once as a whole: "Müller" in class 3 with "_" gives "M_ller".
            keep = keep && InClass(static_cast<unsigned char>(Text[i + k]), CharClass);
        }
        out += keep ? Text.substr(i, len) : Replacement;
        i += len;
    }
    return out;
}

std::string GetFileName(const std::string& Path) {
    const auto pos = LastSeparator(Path);
    return pos == std::string::npos ? Path : Path.substr(pos + 1);
}

// With AddSeparator the folder keeps the separator that ended it, so "C:\a\b.txt" gives
// "C:\a\" and "/a/b.txt" gives "/a/"; a bare name gives "/".
std::string GetFolder(const std::string& Path, bool AddSeparator) {
    if (Path.empty()) return "";
    const auto pos = LastSeparator(Path);
    if (pos == std::string::npos) return AddSeparator ? "/" : "";
    return AddSeparator ? Path.substr(0, pos + 1) : Path.substr(0, pos);
}

// A path without a separator comes back whole, where GetFolder would give "". A trailing separator
// is all that "C:\a\" loses.
std::string GetParentFolder(const std::string& Path) {
    const auto pos = LastSeparator(Path);
    return pos == std::string::npos ? Path : Path.substr(0, pos);
}

std::string GetExtension(const std::string& Path) {
    // Taking the file name first keeps a dot in a folder's name out of the search. "a.tar.gz"
    // gives "gz", "a." gives "", and a name without a dot is returned whole, so "v1.2/readme"
    // gives "readme".
    const std::string name = GetFileName(Path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string CutAtNul(const std::string& Text) {
    const auto nul = Text.find('\0');
    return nul == std::string::npos ? Text : Text.substr(0, nul);
}

std::int32_t MaxOf(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

double UnsignedToDouble(std::int32_t Low, std::int32_t High) {
    // The halves are made unsigned before they are widened, so a Low of -1 counts as 4294967295.
    // High 1 with Low 0 gives 4294967296; totals up to 2^53 are exact.
    return static_cast<double>(static_cast<std::uint32_t>(High)) * 4294967296.0 +
           static_cast<double>(static_cast<std::uint32_t>(Low));
}

bool IsListEmpty(const FileListing& listing) { return listing.empty(); }

namespace {

// Without the Windows rules "\" is an ordinary character of a name.
bool Separates(char c, PathSyntax syntax) { return c == '/' || (syntax.windows && c == '\\'); }

// The end of the piece that starts at `from`, with the separator after it when there is one.
std::size_t PastPiece(const std::string& path, std::size_t from, PathSyntax syntax) {
    while (from < path.size() && !Separates(path[from], syntax)) ++from;
    return from < path.size() ? from + 1 : from;
}

bool IsDrive(const std::string& path, std::size_t at) {
    // A position past the end reads as a null character, which is no drive letter, so callers need
    // not check the length.
    const char c = at < path.size() ? path[at] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && at + 1 < path.size() &&
           path[at + 1] == ':';
}

}  // namespace

// The root is the part that splitting must leave whole: 3 for "C:\a", 2 for "C:a", 1 for "\a", and
// 15 for "\\server\share\x".
std::size_t PathRootLength(const std::string& Path, PathSyntax Syntax) {
    if (!Syntax.windows) return !Path.empty() && Path[0] == '/' ? 1 : 0;
    const auto sep = [&](std::size_t i) { return i < Path.size() && Separates(Path[i], Syntax); };
    if (sep(0) && sep(1)) {
        // "\\?\" and "\\.\" lead to a drive, or to "UNC\server\share\"; "\\server\share\".
        std::size_t at = 2;
        if (Path.size() > 3 && (Path[2] == '?' || Path[2] == '.') && sep(3)) {
            at = 4;
            // In "\\?\C:\a" the drive starts at 4 and its separator is at 6, so the root is 7
            // long.
            if (IsDrive(Path, at)) return sep(at + 2) ? at + 3 : at + 2;
            const std::string unc = Path.substr(at, 4);
            if (unc.size() == 4 && text::ToLowerAscii(unc.substr(0, 3)) == "unc" && sep(at + 3)) {
                // Past "UNC\" the server and share follow as in a plain share path:
                // "\\?\UNC\server\share\x" goes on from 8 and ends its root at 21.
                at += 4;
            } else {
                return at;
            }
        }
        // The inner call passes the server and the outer one the share; a path that ends early
        // gives its own length.
        return PastPiece(Path, PastPiece(Path, at, Syntax), Syntax);
    }
    if (IsDrive(Path, 0)) return sep(2) ? 3 : 2;
    return sep(0) ? 1 : 0;
}

PathPieces SplitLastPiece(const std::string& Path, PathSyntax Syntax) {
    const std::size_t root = PathRootLength(Path, Syntax);
    std::size_t last = std::string::npos;
    // The search starts behind the root, so its separators never split it: "C:\a" gives "C:\" and
    // "a", while "C:\a\b" gives "C:\a" and "b". A trailing separator leaves an empty name.
    for (std::size_t i = root; i < Path.size(); ++i) {
        if (Separates(Path[i], Syntax)) last = i;
    }
    if (last == std::string::npos) {
        return {root > 0 ? Path.substr(0, root) : ".", Path.substr(root)};
    }
    return {Path.substr(0, last), Path.substr(last + 1)};
}

std::string JoinPath(const std::string& Folder, const std::string& Name, PathSyntax Syntax) {
    // The "." that SplitLastPiece gives for a bare name is dropped again, so joining its two parts
    // restores "a" and not "./a".
    if (Folder.empty() || Folder == ".") return Name;
    // "C:" takes no separator, because "C:a" is relative to the drive's current folder and "C:/a"
    // would lie in its root.
    const bool drive_only = Syntax.windows && Folder.size() == 2 && IsDrive(Folder, 0);
    if (Separates(Folder.back(), Syntax) || drive_only) return Folder + Name;
    return Folder + "/" + Name;
}

std::string MemberPath(const std::string& Path, PathSyntax Syntax) {
    std::string member;
    for (std::size_t i = PathRootLength(Path, Syntax); i < Path.size(); ++i) {
        const char c = Path[i];
        if (!Separates(c, Syntax)) {
            // A separator is written only after a name, so leading ones vanish and runs shrink to
            // one "/": "C:\a\\b" gives "a/b". One at the end stays as "/".
            member += c;
        } else if (!member.empty() && member.back() != '/') {
            member += '/';
        }
    }
    return member;
}

namespace fs {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (IsSeparator(folder.back())) return folder + name;
    return folder + "/" + name;
}

std::string ContainingFolder(const std::string& path) {
    const auto pos = LastSeparator(path);
    if (pos == std::string::npos) return ".";
    // Cutting at 0 would leave an empty folder for "/a", so the separator itself is returned.
    if (pos == 0) return path.substr(0, 1);
    return path.substr(0, pos);
}

}  // namespace fs
}  // namespace twsupport::platform
