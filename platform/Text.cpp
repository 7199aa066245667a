/*
 * Converts between UTF-16 and the narrow charset, folds case and collates, mostly through ICU. The
 * charset lives in one process-wide CharsetState read through CurrentCharset. For UTF-8, local
 * codecs run that escape invalid bytes as lone surrogates. Other charsets use one ICU converter
 * per thread, reopened after SetNarrowCharset bumps the generation. The collator is also
 * process-wide: CurrentCollator opens it lazily, SetCollationLocale drops it, and callers hold it
 * through a shared_ptr so a comparison in progress keeps the old one alive.
 */
#include "platform/Text.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace kav {
namespace {

std::string LocaleCharset()
{
    // Query the environment's locale without touching the process-wide one.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    std::string name;
    if (loc != static_cast<locale_t>(nullptr)) {
        name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
    }
    // "C" and "POSIX" report an ASCII codeset, and glibc names it ANSI_X3.4-1968; all of these
    // count as UTF-8.
    if (name.empty() || name == "ANSI_X3.4-1968" || strcasecmp(name.c_str(), "US-ASCII") == 0 ||
        strcasecmp(name.c_str(), "ASCII") == 0)
        return "UTF-8";
    return name;
}

bool IsUtf8Name(const std::string& name)
{
    return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

struct CharsetState {
    std::mutex lock;
    std::string name;
    bool utf8 = true;
    // Bumped by each SetNarrowCharset; threads compare it with the generation of their own
    // converter.
    std::atomic<unsigned> generation{0};
    bool initialised = false;
    std::atomic<bool> utf8Ready{false};  // initialised and UTF-8: the common case needs no lock
};

CharsetState& Charset()
{
    static CharsetState state;
    return state;
}

struct CharsetSnapshot {
    bool utf8;
    std::string name;
    unsigned generation;
};

CharsetSnapshot CurrentCharset()
{
    CharsetState& s = Charset();
    // This fast path returns an empty name and generation 0. Neither is read, because the UTF-8
    // paths never open a converter.
    if (s.utf8Ready.load(std::memory_order_acquire)) return {true, {}, 0};
    std::lock_guard guard(s.lock);
    if (!s.initialised) {
        s.name = LocaleCharset();
        s.utf8 = IsUtf8Name(s.name);
        s.initialised = true;
        // Stores true only for UTF-8, so any other charset keeps taking the lock; the release
        // pairs with the acquire load above.
        s.utf8Ready.store(s.utf8, std::memory_order_release);
    }
    // The name is copied into the snapshot, so the converter opens from a stable string after the
    // lock is released.
    return {s.utf8, s.name, s.generation.load()};
}

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU converters keep state and are not shared between threads: one per thread, reopened when
// the charset changes.
UConverter* ThreadConverter(const CharsetSnapshot& cs)
{
    thread_local std::unique_ptr<UConverter, ConverterDeleter> conv;
    // ~0u matches no snapshot taken before the first SetNarrowCharset, which carries generation 0.
    thread_local unsigned generation = ~0u;
    if (!conv || generation != cs.generation) {
        UErrorCode err = U_ZERO_ERROR;
        conv.reset(ucnv_open(cs.name.c_str(), &err));
        // An unknown charset name falls back to a UTF-8 converter instead of leaving the pointer
        // empty.
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            conv.reset(ucnv_open("UTF-8", &err));
        }
        generation = cs.generation;
    }
    return conv.get();
}

std::string EncodeUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    const std::int32_t n = std::int32_t(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        // U16_NEXT joins a valid surrogate pair into one code point and returns an unpaired
        // surrogate as itself.
        U16_NEXT(text.data(), i, n, c);
        if (U_IS_SURROGATE(c)) {
            // A lone surrogate: an escaped byte of a non-UTF-8 name, or garbage.
            out.push_back(c >= 0xDC80 && c <= 0xDCFF ? char(c - 0xDC00) : '?');
            continue;
        }
        char buf[4];
        std::int32_t len = 0;
        // c is a valid scalar value here, surrogates having been handled, so the unchecked append
        // fits the 4-byte buffer.
        U8_APPEND_UNSAFE(buf, len, c);
        out.append(buf, std::size_t(len));
    }
    return out;
}

std::u16string DecodeUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t n = std::int32_t(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        // For an ill-formed sequence U8_NEXT gives a negative c and moves i past the bytes it
        // rejected.
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            // Keep each byte of the bad sequence as an escape so that it survives the round trip.
            for (std::int32_t k = start; k < i; ++k) out.push_back(char16_t(0xDC00 + s[k]));
            continue;
        }
        if (c <= 0xFFFF) {
            out.push_back(char16_t(c));
        } else {
            out.push_back(U16_LEAD(c));
            out.push_back(U16_TRAIL(c));
        }
    }
    return out;
}

struct CollatorDeleter {
    void operator()(UCollator* c) const { ucol_close(c); }
};

struct CollationState {
    std::mutex lock;
    std::string locale;  // empty: the user's locale
    std::shared_ptr<UCollator> collator;
};

CollationState& Collation()
{
    static CollationState state;
    return state;
}

std::shared_ptr<UCollator> CurrentCollator()
{
    CollationState& s = Collation();
    std::lock_guard guard(s.lock);
    if (!s.collator) {
        UErrorCode err = U_ZERO_ERROR;
        // With no chosen locale, ICU's default locale is used; if that cannot open, "" gives the
        // root collation.
        UCollator* c = ucol_open(s.locale.empty() ? uloc_getDefault() : s.locale.c_str(), &err);
        if (U_FAILURE(err)) {
            err = U_ZERO_ERROR;
            c = ucol_open("", &err);
        }
        s.collator = std::shared_ptr<UCollator>(c, CollatorDeleter());
    }
    return s.collator;
}

}  // namespace

std::string NarrowCharsetName()
{
    const CharsetSnapshot cs = CurrentCharset();
    // The lock-free snapshot has no name, so UTF-8 is spelled here.
    return cs.utf8 ? std::string("UTF-8") : cs.name;
}

void SetNarrowCharset(std::string_view charset)
{
    CharsetState& s = Charset();
    std::lock_guard guard(s.lock);
    // An empty name rereads the locale's charset, returning to the state before any call.
    s.name = charset.empty() ? LocaleCharset() : std::string(charset);
    s.utf8 = IsUtf8Name(s.name);
    s.initialised = true;
    // Each thread's converter sees the new generation on its next conversion and reopens.
    s.generation.fetch_add(1);
    // Storing false when leaving UTF-8 turns the lock-free path off.
    s.utf8Ready.store(s.utf8, std::memory_order_release);
}

std::string ToNarrow(std::u16string_view text)
{
    const CharsetSnapshot cs = CurrentCharset();
    // Empty text needs no converter, and the UTF-8 encoder returns an empty string for it.
    if (cs.utf8 || text.empty()) return EncodeUtf8(text);
    UConverter* conv = ThreadConverter(cs);
    UErrorCode err = U_ZERO_ERROR;
    // Sets '?' as the substitute for unmappable characters on this thread's converter; err is then
    // cleared so that the conversion starts with a fresh code.
    ucnv_setSubstChars(conv, "?", 1, &err);
    err = U_ZERO_ERROR;
    // Sized for the worst case of the charset's longest character per unit; the result is trimmed
    // to the real length below.
    std::string out(std::size_t(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv))), '\0');
    const std::int32_t len = ucnv_fromUChars(conv, out.data(), std::int32_t(out.size()), text.data(),
                                             std::int32_t(text.size()), &err);
    // Any conversion failure gives the UTF-8 bytes instead of an empty or partial string.
    if (U_FAILURE(err)) return EncodeUtf8(text);
    out.resize(std::size_t(len));
    return out;
}

std::u16string ToWide(std::string_view text)
{
    const CharsetSnapshot cs = CurrentCharset();
    if (cs.utf8 || text.empty()) return DecodeUtf8(text);
    UConverter* conv = ThreadConverter(cs);
    UErrorCode err = U_ZERO_ERROR;
    std::u16string out(text.size() * 2 + 2, u'\0');
    const std::int32_t len = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), std::int32_t(out.size()),
                                           text.data(), std::int32_t(text.size()), &err);
    // Any failure, including a buffer too small for the output, falls back to the UTF-8 decoding.
    if (U_FAILURE(err)) return DecodeUtf8(text);
    out.resize(std::size_t(len));
    return out;
}

std::string ToNarrowBounded(std::u16string_view text, std::size_t maxBytes)
{
    std::string out = ToNarrow(text);
    if (out.size() <= maxBytes) return out;
    // Convert ever shorter prefixes (whole code points) until the result fits; names are
    // short, so the loop is cheap, and it works for stateful charsets as well.
    std::size_t units = text.size();
    while (units > 0) {
        --units;
        // This never leaves half a surrogate pair. For "a" plus a pair, three units become two,
        // the cut lands between lead and trail, and one more is dropped, so "a" is converted.
        if (units > 0 && U16_IS_LEAD(text[units - 1]) && U16_IS_TRAIL(text[units])) --units;
        out = ToNarrow(text.substr(0, units));
        if (out.size() <= maxBytes) return out;
    }
    // Reached when even the first character does not fit, for example with maxBytes 0.
    return {};
}

std::string ToUtf8(std::u16string_view text)
{
    return EncodeUtf8(text);
}

std::u16string FromUtf8(std::string_view text)
{
    return DecodeUtf8(text);
}

std::size_t WideLength(const char16_t* text)
{
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    UErrorCode err = U_ZERO_ERROR;
    // Compares the full case foldings of both strings, so names that differ only in case give 0.
    return u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), std::int32_t(a.size()),
                            reinterpret_cast<const UChar*>(b.data()), std::int32_t(b.size()),
                            U_FOLD_CASE_DEFAULT, &err);
}

std::u16string FoldCase(std::u16string_view text)
{
    std::u16string out(text.size() + 8, u'\0');
    for (;;) {
        UErrorCode err = U_ZERO_ERROR;
        const std::int32_t len = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), std::int32_t(out.size()),
                                               reinterpret_cast<const UChar*>(text.data()), std::int32_t(text.size()),
                                               U_FOLD_CASE_DEFAULT, &err);
        // On overflow, u_strFoldCase returns the length it needs; the buffer grows to it and the
        // loop runs once more.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(std::size_t(len));
            continue;
        }
        // On any other error the text is returned unfolded.
        if (U_FAILURE(err)) return std::u16string(text);
        out.resize(std::size_t(len));
        return out;
    }
}

std::u16string_view FoldCaseInto(std::u16string_view text, std::u16string& buffer)
{
    // Most names are ASCII, whose folding is the mapping of A-Z to a-z.
    bool ascii = true;
    // The whole text is scanned, and one unit of 0x80 or more sends it to ICU folding.
    for (char16_t c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        buffer.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            buffer[i] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        }
        return buffer;
    }
    // Full folding makes at most three units of one.
    buffer.resize(text.size() * 3 + 8);
    UErrorCode err = U_ZERO_ERROR;
    const std::int32_t len = u_strFoldCase(reinterpret_cast<UChar*>(buffer.data()), std::int32_t(buffer.size()),
                                           reinterpret_cast<const UChar*>(text.data()), std::int32_t(text.size()),
                                           U_FOLD_CASE_DEFAULT, &err);
    if (U_FAILURE(err)) {
        // FoldCase grows its own buffer, so this covers a result longer than the estimate.
        buffer = FoldCase(text);
        return buffer;
    }
    buffer.resize(std::size_t(len));
    return buffer;
}

int CollateCompare(std::u16string_view a, std::u16string_view b)
{
    // Holding the shared_ptr keeps this collator alive even if SetCollationLocale drops it
    // meanwhile.
    const auto coll = CurrentCollator();
    const UCollationResult r = ucol_strcoll(coll.get(), reinterpret_cast<const UChar*>(a.data()), std::int32_t(a.size()),
                                            reinterpret_cast<const UChar*>(b.data()), std::int32_t(b.size()));
    // Maps ICU's result onto -1, 0 or 1.
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

std::string CollationKey(std::u16string_view text)
{
    const auto coll = CurrentCollator();
    // An initial guess; when it is too small, ucol_getSortKey returns the full length, and the
    // loop resizes and runs again.
    std::string key(text.size() * 4 + 16, '\0');
    for (;;) {
        const std::int32_t len =
            ucol_getSortKey(coll.get(), reinterpret_cast<const UChar*>(text.data()), std::int32_t(text.size()),
                            reinterpret_cast<std::uint8_t*>(key.data()), std::int32_t(key.size()));
        if (std::size_t(len) > key.size()) {
            key.resize(std::size_t(len));
            continue;
        }
        // The key ends with a NUL byte that ucol_getSortKey counts; bytewise order is the same
        // with or without it, so drop it.
        key.resize(len > 0 ? std::size_t(len) - 1 : 0);
        return key;
    }
}

void SetCollationLocale(std::string_view locale)
{
    CollationState& s = Collation();
    std::lock_guard guard(s.lock);
    s.locale = std::string(locale);
    // The next CurrentCollator call opens the new locale; callers still holding the old collator
    // keep it until they release it.
    s.collator.reset();
}

}  // namespace kav
